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

// Planes [z0, z1) of a world.
struct Slab {
    std::int32_t z0, z1;
};
