#pragma once

#include <cstdint>

// Planes [z0, z1) of a world.
struct Slab {
    std::int32_t z0, z1;
};
