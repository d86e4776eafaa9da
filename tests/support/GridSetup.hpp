#pragma once

#include <cstdint>

#include "cells/GridSteps.hpp"
#include "world/World3D.hpp"

namespace testing_support {

// Publishes grid steps as a world's parameter read would, before any cell is made.
inline void setGridSteps(double dx, double dy, double dz, double dt) {
    gDelX = dx;
    gDelY = dy;
    gDelZ = dz;
    gDelT = dt;
}

// Fills world with cells made by make and links them, the way a MAT-file world is built, and
// copies the process-wide steps into the world's own.
inline void buildLinked(World3D& world, std::int32_t nx, std::int32_t ny, std::int32_t nz,
                        const CellMaker& make) {
    world.delX = gDelX;
    world.delY = gDelY;
    world.delZ = gDelZ;
    world.delT = gDelT;
    world.createCells(nx, ny, nz, make);
    world.linkNeighbours();
}

}  // namespace testing_support
