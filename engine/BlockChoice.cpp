/*
 * Picks how many time steps and how many rows a block of the array plan covers, aiming to keep its
 * working data within the core's cache. Depth is settled before rows, because the rows that fit
 * depend on it. Positive values passed in for either are kept.
 */
#include "engine/BlockChoice.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/ArrayPlan.hpp"

std::size_t coreCacheBytes() {
#ifdef _SC_LEVEL2_CACHE_SIZE
    const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (bytes > 0) return static_cast<std::size_t>(bytes);
#endif
    // The file holds text such as 512K, which becomes 524288 bytes.
    if (std::FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/cache/index2/size", "r")) {
        unsigned long kib = 0;
        const bool read = std::fscanf(f, "%luK", &kib) == 1;
        std::fclose(f);
        if (read && kib > 0) return static_cast<std::size_t>(kib) * 1024;
    }
    return std::size_t{512} * 1024;
}

BlockChoice chooseBlocks(const ArrayPlan& plan, int threads, std::size_t cacheBytes, int depth,
                         int rows) {
    const Slab slab = plan.slab();
    const auto planeRows = static_cast<std::size_t>(plan.rowsPerPlane());
    const std::size_t allRows = planeRows * static_cast<std::size_t>(slab.z1 - slab.z0);
    // A row's share of everything the plan holds: its fields, its classes' coefficients and state.
    const std::size_t rowBytes =
        std::max<std::size_t>(1, plan.bytes() / std::max<std::size_t>(1, allRows));
    // With 524288 bytes of cache, 16384 per row and d = 6, this gives 524288 / (8 * 16384) = 4
    // rows; 0 means not even one fits.
    auto rowsThatFit = [&](int d) {
        return cacheBytes / (static_cast<std::size_t>(d + 2) * rowBytes);
    };
    BlockChoice choice;
    choice.cacheBytes = cacheBytes;
    if (depth <= 0) {
        depth = kDeepest;
        while (depth > 2 && rowsThatFit(depth) < 1) --depth;
    }
    if (rows <= 0) {
        // Caps a tile at a third of a thread's even share: 120 rows and 4 threads give 10.
        const std::size_t forBalance = std::max<std::size_t>(
            1, planeRows / (3 * static_cast<std::size_t>(std::max(1, threads))));
        rows = static_cast<int>(std::clamp<std::size_t>(std::min(rowsThatFit(depth), forBalance), 1,
                                                        std::max<std::size_t>(1, planeRows)));
    }
    choice.shape = {depth, rows};
    choice.tileBytes =
        static_cast<std::size_t>(depth + 2) * static_cast<std::size_t>(rows) * rowBytes;
    return choice;
}
