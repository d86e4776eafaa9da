// Reading a world's parameters, source and object map from its MAT-file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "cells/DielectricECell.hpp"
#include "cells/GridSteps.hpp"
#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"
#include "input/MatFile.hpp"
#include "input/MatOpening.hpp"
#include "input/ObjectMapReader.hpp"
#include "input/RealValues.hpp"
#include "world/World3D.hpp"

namespace {

constexpr std::size_t kMaxCount = INT32_MAX;

[[noreturn]] void outOfMemory(const char* name, std::size_t nx, std::size_t ny, std::size_t nz,
                              std::size_t needed) {
    fatal(
        "Not enough memory to build the world of %s: its %zu x %zu x %zu cells need at least "
        "%.3g MB. Exiting...\n",
        name, nx, ny, nz, static_cast<double>(needed) / 1e6);
}

// Extents of a map (or of a compact map's index) that a world can hold, or the end of the run.
void requireWorldExtents(MatArrayView array, const char* name, std::size_t& n) {
    n = 0;
    const bool counted = array.count(n);
    if (!counted || n > kMaxCount || array.extent(0) > kMaxCount || array.extent(1) > kMaxCount ||
        array.extent(2) > kMaxCount)
        fatal("Variable %s has more elements than a world can index. Exiting...\n", name);
}

void printSizeLine(MatArrayView array, const char* name, std::size_t n) {
    printLog("%s is of size ", name);
    for (int i = 0; i < 3; ++i) printLog("%d ", static_cast<int>(array.extent(i)));
    printLog(" = %d\n", static_cast<int>(n));
}

// A file with both forms of a map is read from the map written element by element; the other is
// named on standard error so that a stale copy does not go unnoticed.
void noteUnreadCompactForm(MatFile& file, const char* name) {
    for (const char* suffix : {"_index", "_materials"}) {
        const std::string other = std::string(name) + suffix;
        if (file.holds(other.c_str()))
            std::fprintf(stderr, "Note: %s is read from variable %s; %s is not read.\n", name, name,
                         other.c_str());
    }
}

// A map (or a compact map's index) of rank dimensions: the shape it must have. MATLAB and Octave
// drop trailing extents of 1, so a map of one cell along z is stored with two.
std::string mapShapeHint(const char* name, int rank) {
    std::string hint = std::string("Hint: ") + name +
                       " must be an NX x NY x NZ array, the world's cells along x, y and z";
    if (rank == 2)
        hint +=
            "; MATLAB and Octave store an array whose last extent is 1 with 2 dimensions, so "
            "give the world at least 2 cells along z";
    return hint + ".";
}

// A world whose cells are made in chunks keeps what they are made from: the recipes, and the
// recipe numbers, as walk hands them, of the cells of the held planes and a plane on either side;
// none is made yet.
void keepForChunks(World3D& w, Slab held, CellRecipes recipes, const World3D::RecipeWalk& walk,
                   const char* name) {
    w.heldPlanes = held;
    w.madePlanes = {held.z0, held.z0};
    const std::size_t plane = static_cast<std::size_t>(w.NX) * static_cast<std::size_t>(w.NY);
    const std::size_t lo = plane * static_cast<std::size_t>(std::max(0, held.z0 - 1));
    const std::size_t hi = plane * static_cast<std::size_t>(std::min(w.NZ, held.z1 + 1));
    try {
        CellRecipeNumbers numbers(recipes.size());
        numbers.resize(hi > lo ? hi - lo : 0);
        walk(lo, hi, [&](std::size_t j, std::uint32_t recipe) { numbers.set(j - lo, recipe); });
        w.chunkRecipeNumbers = std::move(numbers);
    } catch (const std::bad_alloc&) {
        outOfMemory(name, static_cast<std::size_t>(w.NX), static_cast<std::size_t>(w.NY),
                    static_cast<std::size_t>(w.NZ), (hi - lo) * 4);
    }
    w.chunkNumbersFirst = lo;
    w.chunkRecipes = std::move(recipes);
    w.chunkMapName = name;
}

}  // namespace

void World3D::readParameters(const char* path, const char* mapName,
                             const PlaneChooser& choosePlanes) {
    printLog("Reading file %s...\n\n", path);
    std::unique_ptr<MatFile> file = openForReading(path);
    readScalar(*file, "delX", delX);
    readScalar(*file, "delY", delY);
    readScalar(*file, "delZ", delZ);
    readScalar(*file, "delT", delT);
    // A step that is not a finite length above zero gives fields that stay zero or are NaN.
    for (const auto& [name, value] : {std::pair{"delX", delX}, std::pair{"delY", delY},
                                      std::pair{"delZ", delZ}, std::pair{"delT", delT}})
        if (!(std::isfinite(value) && value > 0.0))
            fatal("Variable %s is %g; it must be a finite number above zero. Exiting...\n", name,
                  value);
    // The cell constructors read gDelT, so the steps are published before any cell is made.
    gDelX = delX;
    gDelY = delY;
    gDelZ = delZ;
    gDelT = delT;
    readSource(*file, "source");
    readObjectMap(*file, mapName, choosePlanes);
    closeAfterReading(*file, path);
    printLog("Done.\n");
}

void World3D::readScalar(MatFile& file, const char* name, double& value) {
    MatVariable variable = file.get(name);
    if (!variable) fatal("Variable %s not found in the file. Exiting...\n", name);
    requireRealVariable(variable.array(), name);
    std::size_t n = 0;
    variable.array().count(n);
    if (n == 0) fatal("Variable %s is empty. Exiting...\n", name);
    value = variable.array().firstReal();
    printLog("%s = %g \n", name, value);
    variable.release();
}

void World3D::readSource(MatFile& file, const char* name) {
    MatVariable variable = file.get(name);
    if (!variable) fatal("Variable source not found in the file. Exiting...\n");
    const MatArrayView array = variable.array();
    requireRealVariable(array, name);
    const std::size_t rows = array.extent(0), columns = array.extent(1);
    if (array.rank() != 2 || (rows == 1 && columns == 1) || (rows > 1 && columns > 1)) {
        std::string given = std::to_string(array.extent(0));
        for (int i = 1; i < std::max(array.rank(), 2); ++i)
            given += " x " + std::to_string(array.extent(i));
        fatalWithHint("Hint: variable source, which every world reads, is " + given +
                          "; it must be a row or a column (1 x N or N x 1) of N = 0 or at least 2 "
                          "samples, one a time step.",
                      "Dimension mismatch for source. Exiting... \n");
    }
    const std::size_t length = rows * columns;
    if (length > kMaxCount)
        fatal("Variable %s has %zu samples, more than %zu. Exiting...\n", name, length, kMaxCount);
    printLog("Source is of length %d \n", static_cast<int>(length));
    sourceLength = static_cast<std::int32_t>(length);
    source.assign(length, 0.0);
    array.copyReals(source.data(), length);
    variable.release();
    // One sample that is not finite makes every field of every world NaN from its step on.
    for (std::size_t i = 0; i < length; ++i)
        if (!std::isfinite(source[i]))
            fatal(
                "Variable source holds %g at sample %zu (counted from 1: source(%zu)); every "
                "sample must be finite. Exiting...\n",
                source[i], i + 1, i + 1);
}

void World3D::readObjectMap(MatFile& file, const char* name, const PlaneChooser& choosePlanes) {
    MatVariable map = file.get(name);
    if (!map) return readCompactObjectMap(file, name, choosePlanes);
    noteUnreadCompactForm(file, name);
    const MatArrayView array = map.array();
    if (array.rank() != 3)
        fatalWithHint(mapShapeHint(name, array.rank()),
                      "Number of dimensions for %s is %d. It should have been 3. Exiting...", name,
                      array.rank());
    const ArrayKind kind = array.kind();
    if (kind != ArrayKind::cell)
        fatal("Variable %s holds %s, not a cell array. Exiting...\n", name, describeKind(kind));
    std::size_t n = 0;
    requireWorldExtents(array, name, n);
    const std::size_t nx = array.extent(0), ny = array.extent(1), nz = array.extent(2);
    printSizeLine(array, name, n);

    // The element read and each cell's recipe number grow with the map; without the memory for
    // them the run ends naming the world and the least it needed.
    const std::size_t needed = n * (sizeof(Cell*) + sizeof(DielectricECell));
    CellRecipes recipes;
    CellRecipeNumbers recipeOfCell;
    try {
        recipes = readCellElements(map, name, n);
        map.release();
        startCells(static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny),
                   static_cast<std::int32_t>(nz), true);
        // Each cell's recipe in as few bytes as the distinct recipes need.
        const CellRecipeNumbers numbers = recipes.takeNumbers();
        recipeOfCell = CellRecipeNumbers(recipes.size());
        recipeOfCell.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint32_t recipe = numbers[j];
            recipeOfCell.set(j, recipe);
            census.note(j, recipes.kind(recipe), recipes.cellBytes(recipe),
                        recipes.poleBytes(recipe));
        }
    } catch (const std::bad_alloc&) {
        outOfMemory(name, nx, ny, nz, needed);
    }
    const RecipeWalk walk = [&recipeOfCell](
                                std::size_t lo, std::size_t hi,
                                const std::function<void(std::size_t, std::uint32_t)>& make) {
        for (std::size_t j = lo; j < hi; ++j) make(j, recipeOfCell[j]);
    };
    if (cellMaking == CellMaking::inChunks)
        return keepForChunks(*this, planesToHold(choosePlanes), std::move(recipes), walk, name);
    makeCells(planesToHold(choosePlanes), recipes, walk, name);
}

// The compact form: a list of K materials, each an element as in the map, and an NX x NY x NZ
// array of their positions, counted from 1. The index streams from the file and each cell's
// position is checked and kept (4 bytes) as it arrives; the cells are made from it later.
void World3D::readCompactObjectMap(MatFile& file, const char* name,
                                   const PlaneChooser& choosePlanes) {
    const std::string indexName = std::string(name) + "_index";
    const std::string materialsName = std::string(name) + "_materials";
    MatVariable index = file.getStreamed(indexName.c_str());
    if (!index) {
        // With neither part of the compact form present, the map itself is what is missing.
        if (!file.holds(materialsName.c_str()))
            fatal("Variable %s not found in the file. Exiting...\n", name);
        fatal("Variable %s not found in the file. Exiting...\n", indexName.c_str());
    }
    const MatArrayView array = index.array();
    if (array.rank() != 3)
        fatalWithHint(mapShapeHint(indexName.c_str(), array.rank()),
                      "Number of dimensions for %s is %d. It should have been 3. Exiting...\n",
                      indexName.c_str(), array.rank());
    const ArrayKind kind = array.kind();
    if (kind != ArrayKind::numeric)
        fatal("Variable %s holds %s, not real numbers. Exiting...\n", indexName.c_str(),
              describeKind(kind));
    std::size_t n = 0;
    requireWorldExtents(array, indexName.c_str(), n);
    const std::size_t nx = array.extent(0), ny = array.extent(1), nz = array.extent(2);
    printSizeLine(array, name, n);

    const std::size_t needed = n * (sizeof(Cell*) + sizeof(DielectricECell));
    CellRecipes recipes;
    std::size_t k = 0;
    try {
        MatVariable materials = file.get(materialsName.c_str());
        if (!materials)
            fatal("Variable %s not found in the file. Exiting...\n", materialsName.c_str());
        const ArrayKind listKind = materials.array().kind();
        if (listKind != ArrayKind::cell)
            fatal("Variable %s holds %s, not a cell array. Exiting...\n", materialsName.c_str(),
                  describeKind(listKind));
        materials.array().count(k);
        if (k == 0) fatal("Variable %s is empty. Exiting...\n", materialsName.c_str());
        if (k > kMaxCount)
            fatal("Variable %s has more than %zu materials. Exiting...\n", materialsName.c_str(),
                  kMaxCount);
        recipes = readCellElements(materials, materialsName.c_str(), k, ElementNaming::materials);
    } catch (const std::bad_alloc&) {
        outOfMemory(name, nx, ny, nz, needed);
    }

    // Hands each cell's recipe to use, in index order, from the index as it streams; a value that
    // names no material, or an index that holds more or fewer values than its dimensions, ends
    // the run.
    const double materialCount = static_cast<double>(k);
    const auto streamRecipes = [&](const std::function<void(std::size_t, std::uint32_t)>& use) {
        std::size_t streamed = 0;
        index.forEachNumberChunk([&](std::size_t first, const double* values, std::size_t count) {
            if (first + count > n)
                fatal(
                    "Variable %s holds more than the %zu values its dimensions ask for. "
                    "Exiting...\n",
                    indexName.c_str(), n);
            for (std::size_t i = 0; i < count; ++i) {
                const double value = values[i];
                const std::size_t j = first + i;
                if (!(value >= 1.0 && value <= materialCount) || value != std::trunc(value))
                    fatal(
                        "Variable %s holds %.15g at cell (%zu, %zu, %zu); it must be a whole "
                        "number from 1 to %zu, a position in %s. Exiting...\n",
                        indexName.c_str(), value, j % nx, j / nx % ny, j / nx / ny, k,
                        materialsName.c_str());
                use(j, static_cast<std::uint32_t>(value) - 1);
            }
            streamed = first + count;
        });
        if (streamed != n)
            fatal("Variable %s holds %zu values where its dimensions ask for %zu. Exiting...\n",
                  indexName.c_str(), streamed, n);
    };

    // The index streams twice and is never held: first every value is checked and counted in the
    // census, on which the planes to hold are chosen; then the cells of the planes to make are
    // made as their values come again.
    startCells(static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny),
               static_cast<std::int32_t>(nz), true);
    try {
        streamRecipes([&](std::size_t j, std::uint32_t recipe) {
            census.note(j, recipes.kind(recipe), recipes.cellBytes(recipe),
                        recipes.poleBytes(recipe));
        });
    } catch (const std::bad_alloc&) {
        outOfMemory(name, nx, ny, nz, needed);
    }
    const RecipeWalk walk = [&](std::size_t lo, std::size_t hi,
                                const std::function<void(std::size_t, std::uint32_t)>& make) {
        streamRecipes([&](std::size_t j, std::uint32_t recipe) {
            if (j >= lo && j < hi) make(j, recipe);
        });
    };
    // Made in chunks, the cells of the planes to make come from their values, kept in as few
    // bytes as the materials need while the chunks are made.
    if (cellMaking == CellMaking::inChunks)
        return keepForChunks(*this, planesToHold(choosePlanes), std::move(recipes), walk, name);
    makeCells(planesToHold(choosePlanes), recipes, walk, name);
}
