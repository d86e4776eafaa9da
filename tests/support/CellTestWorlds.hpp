#pragma once

#include <cstdint>

#include "cells/PECBrick.hpp"
#include "world/World3D.hpp"

// Hand-made closures for the cell and physics tests, independent of the world's own boundary code.
namespace testing_support {

enum class Axis { X, Y, Z };

// Puts a PECBrick outside every face cell of world along axis, on both sides, links it both ways
// and appends it to the world's brick list (bricks of the low face first).
inline void addPECFacesAlong(World3D& world, Axis axis) {
    const std::int32_t n = axis == Axis::X ? world.NX : axis == Axis::Y ? world.NY : world.NZ;
    auto cellOnFace = [&](std::int32_t a, std::int32_t u, std::int32_t v) {
        if (axis == Axis::X) return world.cellAt(a, u, v);
        if (axis == Axis::Y) return world.cellAt(u, a, v);
        return world.cellAt(u, v, a);
    };
    const std::int32_t nu = axis == Axis::X ? world.NY : world.NX;
    const std::int32_t nv = axis == Axis::Z ? world.NY : world.NZ;
    for (const bool low : {true, false}) {
        for (std::int32_t u = 0; u < nu; ++u)
            for (std::int32_t v = 0; v < nv; ++v) {
                Cell* cell = cellOnFace(low ? 0 : n - 1, u, v);
                Cell* brick = world.arena.make<PECBrick>();
                if (axis == Axis::X) (low ? cell->backX : cell->frontX) = brick;
                if (axis == Axis::Y) (low ? cell->backY : cell->frontY) = brick;
                if (axis == Axis::Z) (low ? cell->backZ : cell->frontZ) = brick;
                if (axis == Axis::X) (low ? brick->frontX : brick->backX) = cell;
                if (axis == Axis::Y) (low ? brick->frontY : brick->backY) = cell;
                if (axis == Axis::Z) (low ? brick->frontZ : brick->backZ) = cell;
                world.bricks.push_back(brick);
            }
    }
    world.numBricks = static_cast<std::int32_t>(world.bricks.size());
}

// A PEC box: bricks on all six faces.
inline void closeWithPECBricks(World3D& world) {
    addPECFacesAlong(world, Axis::X);
    addPECFacesAlong(world, Axis::Y);
    addPECFacesAlong(world, Axis::Z);
}

// Links the last layer of cells along axis to the first (periodic wrap). With one cell along the
// axis each cell becomes its own neighbour, so every difference along that axis is zero.
inline void wrapPeriodic(World3D& world, Axis axis) {
    for (std::int32_t x = 0; x < world.NX; ++x)
        for (std::int32_t y = 0; y < world.NY; ++y)
            for (std::int32_t z = 0; z < world.NZ; ++z) {
                Cell* c = world.cellAt(x, y, z);
                if (axis == Axis::X && x == world.NX - 1) {
                    Cell* first = world.cellAt(0, y, z);
                    c->frontX = first;
                    first->backX = c;
                }
                if (axis == Axis::Y && y == world.NY - 1) {
                    Cell* first = world.cellAt(x, 0, z);
                    c->frontY = first;
                    first->backY = c;
                }
                if (axis == Axis::Z && z == world.NZ - 1) {
                    Cell* first = world.cellAt(x, y, 0);
                    c->frontZ = first;
                    first->backZ = c;
                }
            }
}

}  // namespace testing_support
