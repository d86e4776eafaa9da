#pragma once

#include <cstdint>

// The processes (ranks) a run is spread over with MPI, and the planes of the antenna world each
// holds. Built without MPI, or started alone, a run is rank 0 of 1 and holds every plane.
#ifdef TAVREL_MPI
int rankIndex();
int rankCount();
#else
inline int rankIndex() { return 0; }
inline int rankCount() { return 1; }
#endif

// Planes [z0, z1) of a world NZ planes deep: rank r of P starts at floor(NZ r / P), so the slabs
// differ by one plane at most.
struct Slab {
    std::int32_t z0, z1;
};
inline Slab slabOf(std::int32_t nz, int rank, int ranks) {
    auto start = [&](int r) { return static_cast<std::int32_t>(std::int64_t{nz} * r / ranks); };
    return {start(rank), start(rank + 1)};
}
