// Closing a world's block: a brick behind every face cell, or the x faces joined to each other.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "cells/PECBrick.hpp"
#include "cells/TEMBrick.hpp"
#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"
#include "world/World2D.hpp"

namespace {

enum class Axis { X, Y, Z };

// One face of the block: the axis it is normal to, which end, the two axes walked over it (outer
// first), and the links that join the face cell and its brick.
struct Face {
    Axis normal;
    bool high;
    Axis outer, inner;
    Cell* Cell::*cellLink;   // face cell -> brick
    Cell* Cell::*brickLink;  // brick -> face cell
};

// Faces in the order the bricks are made; every loop ascends from 0.
constexpr Face kFaces[6] = {
    //  normal   high   outer    inner    cell link       brick link
    {Axis::Z, true, Axis::X, Axis::Y, &Cell::frontZ, &Cell::backZ},   // 1 high z
    {Axis::Z, false, Axis::X, Axis::Y, &Cell::backZ, &Cell::frontZ},  // 2 low z
    {Axis::X, false, Axis::Z, Axis::Y, &Cell::backX, &Cell::frontX},  // 3 low x
    {Axis::X, true, Axis::Z, Axis::Y, &Cell::frontX, &Cell::backX},   // 4 high x
    {Axis::Y, false, Axis::Z, Axis::X, &Cell::backY, &Cell::frontY},  // 5 low y
    {Axis::Y, true, Axis::Z, Axis::X, &Cell::frontY, &Cell::backY},   // 6 high y
};

std::int32_t extent(const World3D& w, Axis a) {
    return a == Axis::X ? w.NX : a == Axis::Y ? w.NY : w.NZ;
}

// Sizes the brick list for count bricks; placeFace fills it from the front. A world with no
// cells has no face cells to put bricks behind, so it gets none. Counts are formed in 64 bits: a
// world whose bricks the 32-bit count cannot hold is refused.
bool startBricks(World3D& w, std::int64_t count) {
    if (w.cellCount() == 0) count = 0;
    if (count > INT32_MAX)
        fatal(
            "A world of %d x %d x %d cells needs %lld boundary bricks, more than %d. Exiting...\n",
            w.NX, w.NY, w.NZ, static_cast<long long>(count), INT32_MAX);
    w.numBricks = static_cast<std::int32_t>(count);
    w.bricks.assign(static_cast<std::size_t>(count), nullptr);
    w.brickFaceStarts.clear();
    return count > 0;
}

// Puts a new brick, made by makeBrick, behind every cell of one face and stores it at the running
// counter; the list's places stay those of the whole world.
template <class MakeBrick>
void placeFace(World3D& w, const Face& face, std::int32_t& counter, MakeBrick makeBrick) {
    if (w.brickFaceStarts.empty()) w.brickFaceStarts.push_back(counter);
    std::int32_t at[3] = {0, 0, 0};
    const auto normal = static_cast<int>(face.normal);
    at[normal] = face.high ? extent(w, face.normal) - 1 : 0;
    for (std::int32_t o = 0; o < extent(w, face.outer); ++o)
        for (std::int32_t i = 0; i < extent(w, face.inner); ++i) {
            at[static_cast<int>(face.outer)] = o;
            at[static_cast<int>(face.inner)] = i;
            Cell* cell = w.cellAt(at[0], at[1], at[2]);
            // A plane this process did not make keeps its place in the list, without a brick.
            if (cell == nullptr) {
                ++counter;
                continue;
            }
            Cell* brick = makeBrick();
            cell->*face.cellLink = brick;
            w.bricks[static_cast<std::size_t>(counter)] = brick;
            brick->*face.brickLink = cell;
            ++counter;
        }
    w.brickFaceStarts.push_back(counter);
}

auto pecMaker(World3D& w) {
    return [&w] { return w.arena.make<PECBrick>(); };
}

auto wallMaker(World2D& w) {
    return [&w] { return w.arena.make<TEMBrick>(w.TE ? "TE" : "TM"); };
}

std::int64_t allFacesBrickCount(const World3D& w) {
    const std::int64_t nx = w.NX, ny = w.NY, nz = w.NZ;
    return 2 * (nx * ny + nx * nz + ny * nz);
}

// The faces of closure, in order, each with new PEC bricks or TE/TM walls, and for the periodic
// closure the x faces joined to each other, for the cells made.
void placeBricks(World3D& w, World3D::Closure closure) {
    if (closure == World3D::Closure::none || w.bricks.empty()) return;
    std::fill(w.bricks.begin(), w.bricks.end(), nullptr);
    w.brickFaceStarts.clear();
    std::int32_t counter = 0;
    const int pecFaces = closure == World3D::Closure::allFaces ? 6
                         : closure == World3D::Closure::walls  ? 4
                                                               : 2;
    for (int f = 0; f < pecFaces; ++f) placeFace(w, kFaces[f], counter, pecMaker(w));
    if (closure == World3D::Closure::allFaces) return;
    auto& plane = static_cast<World2D&>(w);
    if (closure == World3D::Closure::periodic) {
        // The x faces meet each other; with NX = 1 each cell becomes its own x neighbour.
        for (std::int32_t z = w.madePlanes.z0; z < w.madePlanes.z1; ++z)
            for (std::int32_t y = 0; y < w.NY; ++y)
                w.cellAt(0, y, z)->backX = w.cellAt(w.NX - 1, y, z);
        for (std::int32_t z = w.madePlanes.z0; z < w.madePlanes.z1; ++z)
            for (std::int32_t y = 0; y < w.NY; ++y)
                w.cellAt(w.NX - 1, y, z)->frontX = w.cellAt(0, y, z);
    }
    for (int f = 4; f < 6; ++f) placeFace(w, kFaces[f], counter, wallMaker(plane));
}

}  // namespace

void World3D::placeBricksOfMadeCells() { placeBricks(*this, closure); }

void World3D::addBoundaryBricks() {
    printLog("Adding boundary bricks for World3D.\n");
    if (!startBricks(*this, allFacesBrickCount(*this))) return;
    closure = Closure::allFaces;
    placeBricksOfMadeCells();
}

void World2D::addBoundaryBricks() {
    printLog("Adding boundary bricks for World2D.\n");
    if (!startBricks(*this, allFacesBrickCount(*this))) return;
    closure = Closure::walls;
    placeBricksOfMadeCells();
}

void World2D::addPeriodicBoundaryBricks() {
    printLog("Adding periodic boundary bricks for World2D.\n");
    if (!startBricks(*this, 2 * (std::int64_t{NX} * NY + std::int64_t{NX} * NZ))) return;
    closure = Closure::periodic;
    placeBricksOfMadeCells();
}
