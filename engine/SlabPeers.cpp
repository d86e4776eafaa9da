/*
 * Cuts the planes into slabs where the running work reaches each rank's even share, then moves a
 * cut that would leave a slab under 2 planes.
 */
#include "engine/SlabPeers.hpp"

#include <algorithm>

std::vector<std::int32_t> balancedSlabStarts(const std::vector<double>& work, int ranks) {
    const auto nz = static_cast<std::int32_t>(work.size()) - 1;
    std::vector<std::int32_t> starts(static_cast<std::size_t>(ranks) + 1, nz);
    starts[0] = 0;
    for (int r = 1; r < ranks; ++r) {
        // Work 0, 5, 6, 7, 8 on 2 ranks: the share of 4 is reached at z = 1, which the clamp moves
        // to 2.
        const double share = work.back() * r / ranks;
        auto z = static_cast<std::int32_t>(std::lower_bound(work.begin(), work.end(), share) -
                                           work.begin());
        // Room for 2 planes below, in this slab, and for 2 in each slab above.
        z = std::clamp(z, starts[static_cast<std::size_t>(r) - 1] + 2, nz - 2 * (ranks - r));
        starts[static_cast<std::size_t>(r)] = z;
    }
    return starts;
}
