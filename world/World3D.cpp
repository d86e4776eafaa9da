#include "world/World3D.hpp"

World3D::~World3D() = default;

void World3D::createCells(std::int32_t nx, std::int32_t ny, std::int32_t nz,
                          const CellMaker& make) {
    startCells(nx, ny, nz);
    const std::int32_t n = cellCount();
    cells.assign(static_cast<std::size_t>(n), nullptr);
    for (std::int32_t j = 0; j < n; ++j) cells[static_cast<std::size_t>(j)] = make(arena, j);
    finishCells();
}

void World3D::startCells(std::int32_t nx, std::int32_t ny, std::int32_t nz) {
    NX = nx;
    NY = ny;
    NZ = nz;
    cells.clear();
}

void World3D::finishCells() {
    cellClasses.resize(cells.size());
    for (std::size_t j = 0; j < cells.size(); ++j) cellClasses[j] = materialIndexOf(*cells[j]);
    sweepPlan.build(cells);
}

// Three passes: x links, then y links, then z links. Each link is set once and depends on no
// other, so each pass walks the cells in memory order (x fastest); the links come out the same as
// with any other order of the loops. The links on the six faces stay open for the boundary closure.
void World3D::linkNeighbours() {
    // A map with a zero extent has no cells, however large its other extents are: nothing to walk.
    if (cellCount() == 0) return;
    for (std::int32_t z = 0; z < NZ; ++z)
        for (std::int32_t y = 0; y < NY; ++y)
            for (std::int32_t x = 1; x < NX; ++x) {
                Cell* here = cellAt(x, y, z);
                Cell* back = cellAt(x - 1, y, z);
                here->backX = back;
                back->frontX = here;
            }
    for (std::int32_t z = 0; z < NZ; ++z)
        for (std::int32_t y = 1; y < NY; ++y)
            for (std::int32_t x = 0; x < NX; ++x) {
                Cell* here = cellAt(x, y, z);
                Cell* back = cellAt(x, y - 1, z);
                here->backY = back;
                back->frontY = here;
            }
    for (std::int32_t z = 1; z < NZ; ++z)
        for (std::int32_t y = 0; y < NY; ++y)
            for (std::int32_t x = 0; x < NX; ++x) {
                Cell* here = cellAt(x, y, z);
                Cell* back = cellAt(x, y, z - 1);
                here->backZ = back;
                back->frontZ = here;
            }
}

void World3D::updateE() {
    if (plainSweeps)
        for (Cell* c : cells) c->updateE();
    else
        sweepPlan.updateE(cells.data());
    if (plainSweeps || brickFaceStarts.empty())
        for (std::int32_t b = 0; b < numBricks; ++b) bricks[static_cast<std::size_t>(b)]->updateE();
    else
        sweepPlan.updateBricksE(bricks.data(), brickFaceStarts);
}

void World3D::updateH() {
    if (plainSweeps)
        for (Cell* c : cells) c->updateH();
    else
        sweepPlan.updateH(cells.data());
    if (plainSweeps || brickFaceStarts.empty())
        for (std::int32_t b = 0; b < numBricks; ++b) bricks[static_cast<std::size_t>(b)]->updateH();
    else
        sweepPlan.updateBricksH(bricks.data(), brickFaceStarts);
}
