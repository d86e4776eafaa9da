#pragma once

#include <cstdint>
#include <random>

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

// Gives every grid cell's six fields values drawn from [-1, 1), the same for the same seed: a
// state that no step reaches from rest, so that identity tests see every term at work.
inline void randomFields(World3D& w, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    for (Cell* c : w.cells) {
        c->Ex = v(random), c->Ey = v(random), c->Ez = v(random);
        c->Hx = v(random), c->Hy = v(random), c->Hz = v(random);
    }
}

}  // namespace testing_support
