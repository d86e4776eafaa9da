// Reading a world's parameters, source and object map from its MAT-file.
#include <cstdint>
#include <cstdio>
#include <new>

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

}  // namespace

void World3D::readParameters(const char* path, const char* mapName) {
    printLog("Reading file %s...\n\n", path);
    std::unique_ptr<MatFile> file = openForReading(path);
    readScalar(*file, "delX", delX);
    readScalar(*file, "delY", delY);
    readScalar(*file, "delZ", delZ);
    readScalar(*file, "delT", delT);
    // The cell constructors read gDelT, so the steps are published before any cell is made.
    gDelX = delX;
    gDelY = delY;
    gDelZ = delZ;
    gDelT = delT;
    readSource(*file, "source");
    readObjectMap(*file, mapName);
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
    if (array.rank() != 2 || (rows == 1 && columns == 1) || (rows > 1 && columns > 1))
        fatal("Dimension mismatch for source. Exiting... \n");
    const std::size_t length = rows * columns;
    if (length > kMaxCount)
        fatal("Variable %s has %zu samples, more than %zu. Exiting...\n", name, length, kMaxCount);
    printLog("Source is of length %d \n", static_cast<int>(length));
    sourceLength = static_cast<std::int32_t>(length);
    source.assign(length, 0.0);
    array.copyReals(source.data(), length);
    variable.release();
}

void World3D::readObjectMap(MatFile& file, const char* name) {
    MatVariable map = file.get(name);
    if (!map) fatal("Variable %s not found in the file. Exiting...\n", name);
    const MatArrayView array = map.array();
    if (array.rank() != 3)
        fatal("Number of dimensions for %s is %d. It should have been 3. Exiting...", name,
              array.rank());
    const ArrayKind kind = array.kind();
    if (kind != ArrayKind::cell)
        fatal("Variable %s holds %s, not a cell array. Exiting...\n", name, describeKind(kind));
    std::size_t n = 0;
    const bool counted = array.count(n);
    const std::size_t nx = array.extent(0), ny = array.extent(1), nz = array.extent(2);
    if (!counted || n > kMaxCount || nx > kMaxCount || ny > kMaxCount || nz > kMaxCount)
        fatal("Variable %s has more elements than a world can index. Exiting...\n", name);

    printLog("%s is of size ", name);
    for (int i = 0; i < 3; ++i) printLog("%d ", static_cast<int>(array.extent(i)));
    printLog(" = %d\n", static_cast<int>(n));

    // The element read, the arena and the cell array grow with the map; without the memory for
    // them the run ends naming the world and the least it needed.
    std::size_t needed = n * (sizeof(Cell*) + sizeof(DielectricECell));
    try {
        const CellRecipes recipes = readCellElements(map, name, n);
        map.release();
        needed = recipes.arenaBytes() + recipes.poleBytes() + n * sizeof(Cell*);
        arena.reserve(recipes.arenaBytes());
        createCells(static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny),
                    static_cast<std::int32_t>(nz),
                    [&recipes](CellArena& cellArena, std::int32_t j) {
                        return recipes.make(cellArena, j);
                    });
    } catch (const std::bad_alloc&) {
        fatal(
            "Not enough memory to build the world of %s: its %zu x %zu x %zu cells need at least "
            "%.3g MB. Exiting...\n",
            name, nx, ny, nz, static_cast<double>(needed) / 1e6);
    }
}
