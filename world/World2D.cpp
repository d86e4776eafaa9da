/*
 * Builds a world one cell thick in y on top of the World3D construction, then takes its
 * polarisation from the sign of the file's TE value. The two source methods add the current time
 * step's sample to one row of cells; neither looks at TE, so the caller picks the matching one.
 */
#include "world/World2D.hpp"

#include "common/Fatal.hpp"
#include "input/MatFile.hpp"
#include "input/MatOpening.hpp"

World2D::World2D(const char* path, const char* mapName, const char* outName, OutputFileMode mode)
    : World3D(path, mapName, outName, mode) {
    if (NY != 1)
        fatal("Variable %s in file %s has NY=%d. It is not 2D. Exiting...\n", mapName, path, NY);
    double value = 0.0;
    {
        std::unique_ptr<MatFile> file = openForReading(path);
        readScalar(*file, "TE", value);
        closeAfterReading(*file, path);
    }
    // Zero and NaN fail both comparisons and end the run.
    if (value > 0.0)
        TE = true;
    else if (value < 0.0)
        TE = false;
    else
        fatal("Something wrong with TE variable. Exiting...\n");
    // The source row lies two cells below the top PML.
    if (NZ - nPMLz - 2 < 0)
        fatal(
            "Variable %s in file %s has NZ=%d and nPMLz=%d, leaving no row for the source. "
            "Exiting...\n",
            mapName, path, NZ, nPMLz);
}

World2D::~World2D() = default;

void World2D::addSourceTE() {
    const double sample = source[static_cast<std::size_t>(timeStep)];
    // With NZ = 100 and nPMLz = 10 this is row 88.
    const std::int32_t z = NZ - nPMLz - 2;
    for (std::int32_t x = 0; x < NX; ++x) {
        Cell* c = cellAt(x, 0, z);
        c->Ey = c->Ey + sample;
    }
}

void World2D::addSourceTM() {
    const double sample = source[static_cast<std::size_t>(timeStep)];
    const std::int32_t z = NZ - nPMLz - 2;
    for (std::int32_t x = 0; x < NX; ++x) {
        Cell* c = cellAt(x, 0, z);
        c->Hy = c->Hy + sample;
    }
}
