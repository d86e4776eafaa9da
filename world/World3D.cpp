#include "world/World3D.hpp"

#include <algorithm>
#include <new>

#include "common/Fatal.hpp"

World3D::~World3D() = default;

void World3D::createCells(std::int32_t nx, std::int32_t ny, std::int32_t nz,
                          const CellMaker& make) {
    startCells(nx, ny, nz);
    const std::int32_t n = cellCount();
    cells.assign(static_cast<std::size_t>(n), nullptr);
    for (std::int32_t j = 0; j < n; ++j) cells[static_cast<std::size_t>(j)] = make(arena, j);
    finishCells();
}

void World3D::startCells(std::int32_t nx, std::int32_t ny, std::int32_t nz, bool countPlanes) {
    NX = nx;
    NY = ny;
    NZ = nz;
    cells.clear();
    firstMadeCell = 0;
    census.start(nx, ny, nz, countPlanes);
    heldPlanes = madePlanes = {0, nz};
}

void World3D::finishCells() {
    for (std::size_t j = 0; j < cells.size(); ++j) census.note(j, materialIndexOf(*cells[j]));
    sweepPlan.build(cells);
}

Slab World3D::planesToHold(const PlaneChooser& choosePlanes) {
    measurePMLs();
    return choosePlanes ? choosePlanes(*this) : Slab{0, NZ};
}

void World3D::makeCells(Slab held, const CellRecipes& recipes, const RecipeWalk& walk,
                        const char* mapName) {
    heldPlanes = held;
    madePlanes = {std::max(0, held.z0 - 1), std::min(NZ, held.z1 + 1)};
    if (held.z0 >= held.z1) madePlanes = {held.z0, held.z0};
    const std::size_t plane = static_cast<std::size_t>(NX) * static_cast<std::size_t>(NY);
    const std::size_t lo = plane * static_cast<std::size_t>(madePlanes.z0);
    const std::size_t hi = plane * static_cast<std::size_t>(madePlanes.z1);
    const std::size_t objectBytes = census.objectBytes(madePlanes.z0, madePlanes.z1);
    const auto outOfMemory = [&]() {
        const double megabytes =
            static_cast<double>(objectBytes + census.arrayBytes(madePlanes.z0, madePlanes.z1) +
                                (hi - lo) * sizeof(Cell*)) /
            1e6;
        if (holdsEveryCell())
            fatal(
                "Not enough memory to build the world of %s: its %d x %d x %d cells need at least "
                "%.3g MB. Exiting...\n",
                mapName, NX, NY, NZ, megabytes);
        fatal(
            "Not enough memory to build planes %d to %d of the world of %s (%d x %d x %d cells): "
            "they need at least %.3g MB. Exiting...\n",
            madePlanes.z0, madePlanes.z1 - 1, mapName, NX, NY, NZ, megabytes);
    };
    try {
        arena.reserve(objectBytes);
        cells.assign(hi - lo, nullptr);
        firstMadeCell = lo;
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    // Caught where each cell is made: the walk may hand the recipes from inside a reader that
    // takes any exception for its own failure.
    walk(lo, hi, [&](std::size_t j, std::uint32_t recipe) {
        try {
            cells[j - lo] = recipes.make(arena, static_cast<std::int32_t>(recipe));
        } catch (const std::bad_alloc&) {
            outOfMemory();
        }
    });
    // The grouped sweeps step whole worlds; a world of which this process holds a slab, or whose
    // cells are made in chunks, is stepped by the array plan alone.
    if (holdsEveryCell() && cellMaking == CellMaking::whenRead) sweepPlan.build(cells);
}

void World3D::buildInChunks(std::size_t objectBudget, const ChunkSink& sink) {
    const Slab held = heldPlanes;
    const std::int32_t planes = held.z1 - held.z0;
    std::int32_t perChunk = chunkPlanes;
    if (perChunk <= 0 && planes > 0) {
        const std::size_t perPlane = std::max<std::size_t>(
            1, census.objectBytes(held.z0, held.z1) / static_cast<std::size_t>(planes));
        perChunk = static_cast<std::int32_t>(
            std::min<std::size_t>(static_cast<std::size_t>(planes), objectBudget / perPlane));
    }
    perChunk = std::max(1, perChunk);
    // Each cell is made from its recipe number; the walk hands them in index order.
    const RecipeWalk walk = [this](std::size_t lo, std::size_t hi,
                                   const std::function<void(std::size_t, std::uint32_t)>& make) {
        for (std::size_t j = lo; j < hi; ++j) make(j, chunkRecipeNumbers[j - chunkNumbersFirst]);
    };
    for (std::int32_t z0 = held.z0; z0 < held.z1; z0 += perChunk) {
        const Slab chunk{z0, std::min(held.z1, z0 + perChunk)};
        makeCells(chunk, chunkRecipes, walk, chunkMapName.c_str());
        linkNeighbours();
        placeBricksOfMadeCells();
        checkObjects();
        sink(*this, chunk);
        for (const ChunkSink& observe : chunkObservers) observe(*this, chunk);
        // Given back before the next chunk is made: no brick or cell pointer outlives it.
        std::fill(bricks.begin(), bricks.end(), nullptr);
        cells.clear();
        arena.release();
    }
    heldPlanes = held;
    madePlanes = {held.z0, held.z0};
    firstMadeCell = 0;
    std::vector<Cell*>().swap(cells);
    chunkRecipeNumbers = CellRecipeNumbers();
    chunkRecipes = CellRecipes();
    chunkObservers.clear();
}

// Three passes: x links, then y links, then z links. Each link is set once and depends on no
// other, so each pass walks the cells in memory order (x fastest); the links come out the same as
// with any other order of the loops. The links on the six faces stay open for the boundary closure.
void World3D::linkNeighbours() {
    // A map with a zero extent has no cells, however large its other extents are: nothing to walk.
    if (cellCount() == 0) return;
    // Only the made planes have cells to link.
    const std::int32_t z0 = madePlanes.z0, z1 = madePlanes.z1;
    for (std::int32_t z = z0; z < z1; ++z)
        for (std::int32_t y = 0; y < NY; ++y)
            for (std::int32_t x = 1; x < NX; ++x) {
                Cell* here = cellAt(x, y, z);
                Cell* back = cellAt(x - 1, y, z);
                here->backX = back;
                back->frontX = here;
            }
    for (std::int32_t z = z0; z < z1; ++z)
        for (std::int32_t y = 1; y < NY; ++y)
            for (std::int32_t x = 0; x < NX; ++x) {
                Cell* here = cellAt(x, y, z);
                Cell* back = cellAt(x, y - 1, z);
                here->backY = back;
                back->frontY = here;
            }
    for (std::int32_t z = z0 + 1; z < z1; ++z)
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
