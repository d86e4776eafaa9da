#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cells/Cell.hpp"
#include "cells/CellArena.hpp"
#include "cells/MaterialClasses.hpp"
#include "input/CellRecipes.hpp"
#include "world/MapCensus.hpp"
#include "world/Slab.hpp"
#include "world/SweepPlan.hpp"
#include "world/TfsfRegion.hpp"

class MatFile;

// What a world's constructor does with its probe file: creates it (a run), opens it as it is for a
// run that resumes from a checkpoint (resumeOutputAfter cuts it back), or only finds out whether it
// could be created, printing the same message if not and leaving the folder as it is (a check of
// the case before a run).
enum class OutputFileMode { create, resume, testOnly };

// Makes the cell for linear index j (x fastest, then y, then z) in the world's arena.
using CellMaker = std::function<Cell*(CellArena& arena, std::int32_t j)>;

class World3D;

// How a world's constructor makes the cells it reads: all of them once the map is read, or none
// yet: buildInChunks then makes them a few planes at a time, each chunk handed to the engine that
// compiles it and given back before the next, so that the objects of the whole world never exist
// at once.
enum class CellMaking { whenRead, inChunks };

// Chooses, once the map is read and every cell's class is known but before any cell is made, the
// planes whose cells this process holds: every plane, or, in a run split among ranks, the rank's
// slab.
using PlaneChooser = std::function<Slab(const World3D& world)>;

// One rectangular grid of cells with everything that belongs to it. Cell (x, y, z) is
// cells[x + NX * (y + NY * z)]. All fields are plain public data that the driver and the coupling
// read directly.
class World3D {
public:
    std::int32_t NX = 0, NY = 0, NZ = 0;
    std::int32_t nPMLx = 0, nPMLy = 0, nPMLz = 0;  // PML thickness from the low end of each axis
    double delX = 0.0, delY = 0.0, delZ = 0.0;     // metres
    double delT = 0.0;                             // seconds
    std::int32_t sourceLength = 0;
    std::int32_t timeStep = 0;  // completed time steps
    std::vector<double> source;
    // The cells of the made planes: cells[j] is the cell of linear index firstMadeCell + j (see
    // cellAtIndex). Every cell unless the world is split among ranks.
    std::vector<Cell*> cells;
    std::size_t firstMadeCell = 0;
    // The planes whose cells this process holds, steps and checks, and the planes it made: those
    // and one more on either side (ghosts, linked to the held cells, neither checked nor stepped).
    // Every plane unless the world is split among ranks; the cells of the other planes are null.
    Slab heldPlanes{0, 0}, madePlanes{0, 0};
    bool holdsEveryCell() const { return heldPlanes.z0 == 0 && heldPlanes.z1 == NZ; }
    // What the map says of the cells, gathered as it is read (or by finishCells): the PML
    // thickness and, split among ranks, each plane's work are measured on it, so they need no
    // cell objects, also for the planes this process does not make.
    MapCensus census;
    tfsf::Region sourceRegion;  // the world feeding this one's TF/SF boundary, its box, offsets
    std::FILE* outFile = nullptr;
    std::int32_t numOutputCells = 0;
    std::vector<std::int32_t> outX, outY, outZ;
    // One step's records, gathered by writeOutput; sized with the probe list, before the time loop.
    std::vector<double> stepRecords;
    std::vector<Cell*> bricks;  // in creation order
    std::int32_t numBricks = 0;
    // Where each face's bricks start in the brick list, the list's end last. The bricks of one face
    // act on distinct cells, so the sweeps let several threads share a face. Empty when the bricks
    // were placed otherwise: they are then swept one by one in list order.
    std::vector<std::int32_t> brickFaceStarts;

    // Every cell and brick of the world lives here, in creation order.
    CellArena arena;

    // With CellMaking::inChunks: what the cells are made from until buildInChunks has made them,
    // the recipe number of each cell of the planes to make (1 to 4 bytes a cell), in cell index
    // order from cell chunkNumbersFirst; then nothing.
    CellMaking cellMaking = CellMaking::whenRead;
    CellRecipes chunkRecipes;
    CellRecipeNumbers chunkRecipeNumbers;
    std::size_t chunkNumbersFirst = 0;
    std::string chunkMapName;  // names the map in a message about memory
    bool cellsPending() const { return !chunkRecipeNumbers.empty(); }
    // Planes per chunk; 0: as many as the budget buildInChunks is given allows (a diagnostic
    // switch sets it).
    std::int32_t chunkPlanes = 0;
    // What looks at each chunk's cells once they are made and checked, and before they are given
    // back, besides the sink buildInChunks is handed (the run's per-cell warnings).
    using ChunkSink = std::function<void(const World3D& world, Slab chunk)>;
    std::vector<ChunkSink> chunkObservers;
    // Makes the cells of the held planes a chunk of planes at a time, each chunk's objects taking
    // about objectBudget bytes (chunkPlanes planes, when set), in ascending z: each chunk's cells
    // and a ghost plane on either side are made, linked, closed with the world's bricks and checked
    // as checkObjects checks them, then handed to sink and the observers, and given back. Then no
    // cell exists and the recipes are given back too. Every failure ends the process.
    void buildInChunks(std::size_t objectBudget, const ChunkSink& sink);
    // How the block was closed, so that each chunk's face cells get the same bricks.
    enum class Closure { none, allFaces, walls, periodic };
    Closure closure = Closure::none;
    // Puts the closure's bricks behind the face cells made, at their places in the brick list.
    void placeBricksOfMadeCells();
    // The output file's name, for messages about it.
    std::string outFileName;
    // The grouped, parallel sweeps; made by createCells. With plainSweeps the sweeps call every
    // cell's virtual update one by one in index order instead (the reference the fast sweeps
    // match).
    SweepPlan sweepPlan;
    bool plainSweeps = false;

    // Reads the world from a MAT-file: parameters, source and cells, links, PML count, and, with an
    // output file name, the output file (as mode says) and the probe list. Every failure ends the
    // process. Every element of the map is read and checked; choosePlanes, if given, says which
    // planes' cells are made.
    World3D(const char* path, const char* mapName, const char* outName,
            OutputFileMode mode = OutputFileMode::create, const PlaneChooser& choosePlanes = {},
            CellMaking making = CellMaking::whenRead);
    // A world with every field zero and no cells; createCells fills it without a MAT-file.
    World3D() = default;
    World3D(const World3D&) = delete;
    World3D& operator=(const World3D&) = delete;

    virtual ~World3D();
    virtual void addBoundaryBricks();
    virtual void checkObjects();

    // Reads the parameters, the source and the map, and makes the cells of the planes choosePlanes
    // gives (every plane without it).
    void readParameters(const char* path, const char* mapName,
                        const PlaneChooser& choosePlanes = {});
    void readScalar(MatFile& file, const char* name, double& value);
    void readSource(MatFile& file, const char* name);
    // Reads and checks every element of the map, then makes the cells of the planes choosePlanes
    // gives (every plane without it).
    void readObjectMap(MatFile& file, const char* name, const PlaneChooser& choosePlanes = {});
    // The map as <name>_materials and <name>_index, read when the file has no variable name.
    void readCompactObjectMap(MatFile& file, const char* name, const PlaneChooser& choosePlanes);
    void readOutputIndices(const char* path, const char* varName);

    // Sets NX, NY, NZ and makes every cell, in linear index order, with make. The links stay open.
    void createCells(std::int32_t nx, std::int32_t ny, std::int32_t nz, const CellMaker& make);
    // Sets NX, NY, NZ and empties the cells and the census (which counts planes if countPlanes);
    // every plane is held.
    void startCells(std::int32_t nx, std::int32_t ny, std::int32_t nz, bool countPlanes = true);
    // Takes every cell's class into the census and groups the cells for the sweeps.
    void finishCells();
    // The planes that the map's census and choosePlanes say this process holds.
    Slab planesToHold(const PlaneChooser& choosePlanes);
    // Calls make(j, r) for each cell j of [lo, hi) in order, r its recipe in recipes.
    using RecipeWalk = std::function<void(std::size_t lo, std::size_t hi,
                                          const std::function<void(std::size_t, std::uint32_t)>&)>;
    // Makes the cells of planes held and of a ghost plane on either side, each from its recipe as
    // walk gives them; mapName names the map in a message about memory.
    void makeCells(Slab held, const CellRecipes& recipes, const RecipeWalk& walk,
                   const char* mapName);
    void linkNeighbours();
    // Measures the PML thickness on the census (measurePMLs), and prints it (countPMLs).
    void measurePMLs();
    void countPMLs();

    // Sweeps: every cell in index order, then every brick in list order.
    void updateE();
    void updateH();

    // The TF/SF boundary (defined with the rest of it in coupling/tfsf/).
    void setSourceRegion(World3D* source, std::int32_t tfX0, std::int32_t tfX1, std::int32_t tfY0,
                         std::int32_t tfY1, std::int32_t tfZ0, std::int32_t tfZ1, std::int32_t offX,
                         std::int32_t offY, std::int32_t offZ);
    // TF/SF corrections from a one-cell-thick source world; sourceTE selects its polarisation.
    void sourceTFE(bool sourceTE);
    void sourceTFH(bool sourceTE);

    // Appends one 48-byte record (Ex, Ey, Ez, Hx, Hy, Hz) per probe to outFile, the step's records
    // in one write; a failed write ends the run.
    void writeOutput();
    // Appends count records, 6 values each, in one write to outFile's descriptor: they reach the
    // kernel whole, and the stream (unbuffered) holds none of them. A failed write takes the
    // step's part back out of the file, so it keeps whole steps, and ends the run.
    void writeRecords(const double* records, std::size_t count) const;
    // For a resumed run: ends the run unless the probe file holds the records of steps 1 .. step
    // (those of later steps may follow); then cuts it back to them and appends after them.
    void checkOutputHolds(std::int64_t step) const;
    void resumeOutputAfter(std::int64_t step);
    // Before a checkpoint: the descriptor of the probe file, whose records are then all with the
    // system (the stream is unbuffered), for it to write them to the disk; -1 without one.
    int outputDescriptor() const;
    // Flushes outFile at the end of a run; a failed flush ends the run, naming the file.
    void finishOutput();

    // NX * NY * NZ, formed without overflow: an extent may be huge when another is 0. The reader
    // refuses maps whose count exceeds the 32-bit range.
    std::int32_t cellCount() const {
        return static_cast<std::int32_t>(std::int64_t{NX} * std::int64_t{NY} * std::int64_t{NZ});
    }
    // The cell of linear index j, or null when this process did not make its plane.
    Cell* cellAtIndex(std::size_t j) const {
        // Below firstMadeCell the difference wraps around past the end.
        const std::size_t at = j - firstMadeCell;
        return at < cells.size() ? cells[at] : nullptr;
    }
    Cell* cellAt(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return cellAtIndex(static_cast<std::size_t>(x) +
                           static_cast<std::size_t>(NX) *
                               (static_cast<std::size_t>(y) + static_cast<std::size_t>(NY) * z));
    }
};
