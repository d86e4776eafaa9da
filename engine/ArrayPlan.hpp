#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cells/MaterialClasses.hpp"
#include "engine/FaceActions.hpp"
#include "engine/Schedule.hpp"
#include "world/Slab.hpp"

class World3D;
class World2D;
class SlabPeers;

// The time loop of a world over arrays instead of cell objects: the same numbers, bit for bit, as
// the object sweeps, with a fraction of the bytes moved per cell update. A volume world or a plane
// world (one cell thick in y), its block closed by walls or, along x, joined to itself.
//
// What it holds, compiled from the world's cells once they are built, closed, checked and aligned:
// - the six field components in six arrays over the grid, x fastest, with a layer of zeros around
//   them that stands for the PEC bricks' fields, which are always zero;
// - per class its array form (MaterialArrayForms, each beside its class in cells/), which holds
//   what its cells have beyond the fields: coefficient tables, compact arrays of its cells' own
//   state; each cell gathered into it has a slot and coefficients there;
// - per row of cells (y, z), its runs of one class along x, each swept by that class's kernel;
// - the walls' actions as the zeroing of face cells' components right after their update (a
//   brick writes 0.0 into the one cell it is linked to and reads nothing), the x faces joined to
//   each other as ghost cells that hold the far end's fields, and a plane world's source row
//   (FaceActions);
// - the TF/SF corrections as lists of receiving cells, in the order the correction walk makes them;
// - the probes as positions in the arrays.
// Each class's arithmetic is the one its objects use (dielectric::, pml::, lorentz::).
//
// A volume world's step is one pass (Schedule::addVolumePass): slabs of planes per thread, blocks
// of rows in each slab, E of block rows [a, b) in plane z, then the corrections and H of rows [a-1,
// b-1) in plane z-1. It gives the same results, bit for bit, as the world's sourceTFE, updateE,
// sourceTFH and updateH one after the other, because a cell's E update reads the old H of its own
// cell and of its back neighbours (x-1, y-1, z-1), its H update the new E of its own cell and of
// its front neighbours, and each brick writes only the cell it is linked to. So the H of row (y, z)
// may be corrected and advanced once the E of rows (y, z), (y+1, z) and (y, z+1) is final, and must
// be advanced after the E of those same rows, which read its old H: row b-1 waits for the next
// block, whose first E row b reads its old H. A block of rows in two planes stays in the core's
// cache between its E and its H update. The bricks' actions all write 0.0, so their order among
// themselves does not matter. Corrections that reach the same cell keep their order. A plane
// world's halves go one after the other, its planes split among threads, so that the world it feeds
// can read between them.
class ArrayPlan {
public:
    // Compiles world, fed through its TF/SF box by a plane world of polarisation sourceTE.
    // usable() is false when the world is not one the plan takes: a brick that is not a PEC brick
    // linked to one face cell, a cell class outside the list, a TF/SF correction that reaches a
    // cell which takes no injection (refusesACorrection; the run then ends with that cell's
    // message), or a world without cells or source.
    //
    // With a slab, the plan holds and steps planes [slab.z0, slab.z1) of the world alone, with a
    // ghost plane on each side that the rank below and above fill through peers (set before the
    // first step); a slab that is not the whole world needs peers.
    ArrayPlan(World3D& world, bool sourceTE);
    ArrayPlan(World3D& world, bool sourceTE, Slab slab, SlabPeers* peers);
    // Compiles a plane world, fed through its box in its own polarisation by the plane world that
    // is its source, or by none; withSourceRow adds the world's source to its source row
    // (World2D::addSourceTE after the E half in TE, addSourceTM after the H half in TM).
    ArrayPlan(World2D& world, bool withSourceRow);
    ~ArrayPlan();
    ArrayPlan(const ArrayPlan&) = delete;
    ArrayPlan& operator=(const ArrayPlan&) = delete;

    bool usable() const { return usable_; }
    // Not usable because a TF/SF correction reaches a cell which takes no injection: the run's
    // first step would refuse it.
    bool refusesACorrection() const { return refusesACorrection_; }

    // Gives the world's cell and brick objects back: the plan holds the world's state from now on.
    void releaseObjects();
    // Reads the incident values of the corrections from source, the plan of the source world,
    // instead of its cell objects, which must still be there; then they may be released.
    void readIncidentFrom(const ArrayPlan& source);

    // The world's sourceTFE, updateE, sourceTFH and updateH, as one pass. The source world's H
    // must be as sourceTFE would find it, and its E as sourceTFH would.
    void advance();
    // A plane world's sourceTFE and updateE (then, with its source row in TE, addSourceTE), and
    // its sourceTFH and updateH (then in TM addSourceTM).
    void advanceE();
    void advanceH();
    // Makes the schedules the steps above walk, for the team they will use (advance makes them
    // when they are missing); nothing is allocated by a step once they are made.
    void prepare();

    // For a schedule: the corrections before the E update of rows [y0, y1) of plane z (they touch
    // those rows' cells only), E (or H, each row's corrections first) of those rows with their
    // face actions; the H planes sent up to the rank above (before a step) and the E planes down
    // (once every slab's lowest plane's E is final).
    // With incident, the corrections read their incident values there (a block's slot) instead.
    void injectERows(std::int32_t z, std::int32_t y0, std::int32_t y1,
                     const double* incident = nullptr);
    void advanceERows(std::int32_t z, std::int32_t y0, std::int32_t y1);
    void advanceHRows(std::int32_t z, std::int32_t y0, std::int32_t y1,
                      const double* incident = nullptr);
    void exchangeUp();
    void exchangeDown();

    // Blocks of steps (engine/ArrayBlock.cpp), for a schedule that advances the world several
    // steps at a time, rows by rows (WavefrontPass): the world it is fed from runs the block's
    // steps first and leaves, after each, the incident values of that step in a slot of the block
    // (captureIncident); the corrections of step `slot` of the block then read them there. The
    // probe records of each step are taken as the rows that hold a probe reach that step, and
    // written in step order once the block ends.
    // Makes room for blocks of up to depth steps (nothing is allocated by a block after it).
    void prepareBlocks(int depth);
    int blockDepth() const { return blockDepth_; }
    void captureIncident(int slot);
    // The incident values of step `slot` of the block, for injectERows and advanceHRows.
    const double* incidentSlot(int slot) const {
        return incidentBlock_.data() + static_cast<std::size_t>(slot) * incidentSources_.size();
    }
    // Rows [y0, y1) of plane z hold E and H of step `slot` of the block: their probes' records;
    // or every probe's (a world that goes through the block one step at a time).
    void recordProbes(std::int32_t z, std::int32_t y0, std::int32_t y1, int slot);
    void recordProbes(int slot);
    // The probe records of step `slot` of the block, to the world's file.
    void writeBlockOutput(int slot);
    // Where thread t of team starts its slab (see slabStart), rows per block of the fused pass,
    // rows per plane, how many threads a pass of this plan uses, and whether it is a plane world.
    std::int32_t slabStartOf(std::int32_t t, std::int32_t team) const { return slabStart(t, team); }
    std::int32_t rowsPerBlock() const;
    // Where tile t of tiles starts, tiles of rows of about the same work (WavefrontPass).
    std::int32_t rowStartOf(std::int32_t t, std::int32_t tiles) const;
    std::int32_t rowsPerPlane() const { return ny_; }
    std::int32_t rowLength() const { return nx_; }
    int passThreads() const;
    // How many threads a pass of this plan over tiles of rows uses (WavefrontPass).
    int blockThreads() const;
    bool isPlane() const { return plane_; }
    // The world's probe records after a step, as World3D::writeOutput writes them.
    void writeOutput() const;

    // The planes this plan steps, of world().
    Slab slab() const { return {z0_, z1_}; }
    const World3D& world() const { return world_; }
    SlabPeers* peers() const { return peers_; }

    // The six fields (Ex, Ey, Ez, Hx, Hy, Hz) of cell (x, y, z), a cell of the slab.
    void cellFields(std::int32_t x, std::int32_t y, std::int32_t z, double (&out)[6]) const {
        const std::size_t f = fieldIndex(x, y, z);
        out[0] = Ex_[f], out[1] = Ey_[f], out[2] = Ez_[f];
        out[3] = Hx_[f], out[4] = Hy_[f], out[5] = Hz_[f];
    }

    // Component k (0..5: Ex, Ey, Ez, Hx, Hy, Hz) of every cell, at fieldIndex(x, y, z); the cells
    // of a row (y, z) are contiguous along x.
    const double* fieldArray(int k) const {
        const double* const arrays[6] = {Ex_.get(), Ey_.get(), Ez_.get(),
                                         Hx_.get(), Hy_.get(), Hz_.get()};
        return arrays[k];
    }
    double* fieldArray(int k) {
        return const_cast<double*>(static_cast<const ArrayPlan*>(this)->fieldArray(k));
    }
    std::size_t fieldIndex(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return static_cast<std::size_t>(x + 1) + sy_ * static_cast<std::size_t>(y + 1) +
               sz_ * static_cast<std::size_t>(z - z0_ + 1);
    }

    // The state beyond the fields, as a checkpoint saves and restores it (engine/ArrayState.cpp).
    // Calls visit(x0, x1, kind, first) for each run of row (y, z) of the slab, in x order: cells
    // [x0, x1) of class kind, cell x at slot first + x - x0 among its class's cells (dielectric
    // runs have no slots).
    template <class Visit>
    void forEachRun(std::int32_t y, std::int32_t z, Visit&& visit) const {
        const std::size_t row = rowOf(y, z);
        for (std::size_t r = rowRuns_[row]; r < rowRuns_[row + 1]; ++r)
            visit(runs_[r].x0, runs_[r].x1, runs_[r].kind, runs_[r].first);
    }
    // The poles of the cell at slot of class kind, as its objects' statePoles() counts them.
    int statePoles(MaterialIndex kind, std::uint32_t slot) const;
    // Its state in the layout of its class's saveState and loadState.
    void saveState(MaterialIndex kind, std::uint32_t slot, double* cell, double* poles) const;
    void loadState(MaterialIndex kind, std::uint32_t slot, const double* cell, const double* poles);

    // The class of cell (x, y, z) of the slab, as its runs hold it: a world made in chunks keeps
    // no cell objects to ask.
    MaterialIndex materialAt(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return runAt(rowOf(y, z), x).kind;
    }

    // The first field value that is not finite, in cell index order, among the slab's cells.
    struct NonFinite {
        bool found = false;
        std::int32_t x = 0, y = 0, z = 0;
        int component = 0;  // 0..5: Ex, Ey, Ez, Hx, Hy, Hz
        double value = 0.0;
        const char* className = "";
    };
    NonFinite firstNonFinite() const;

    // The work of planes [0, z) of the world for z = 0 .. NZ, estimated per cell by its class, as
    // the threads' slabs are split (for the ranks' slabs, before any plan is made), from the
    // world's census of its planes.
    static std::vector<double> estimatedPlaneWork(const World3D& world);

    // Rows of cells per block: as many as make up about cellsPerBlock cells, at least one.
    std::size_t cellsPerBlock = 2048;

    // How many cells of each class, and the plan's own bytes, for the benchmarks' notes.
    std::size_t bytes() const;

private:
    // Cells [x0, x1) of a row, all of one class and of one coefficients value of its gather (an
    // entry of its coefficient table), so a run's kernel holds its coefficients in registers.
    // first is the slot of cell x0 among its class's cells (numbered in index order, so cell x
    // has first + x - x0).
    struct Run {
        std::int32_t x0, x1;
        std::uint32_t first;
        std::uint32_t coefficients;
        MaterialIndex kind;
        // Short runs of a class that joins them (the PML inside its layer normal to x, whose
        // coefficients change from cell to cell) joined into one: coefficients then names a block
        // of its class's per-cell coefficients.
        bool varying = false;
        std::uint32_t slotOf(std::int32_t x) const {
            return first + static_cast<std::uint32_t>(x - x0);
        }
    };
    struct Injection {      // one TF/SF correction (see tfsf::Correction)
        std::size_t cell;   // linear cell index
        std::size_t field;  // index into the field arrays
        const double* incident;
        double sign, divisor;
        std::uint32_t slot;        // the receiving cell's, as its class's injectionSlot gives it
        MaterialIndex kind;        // the receiving cell's class
        std::uint8_t component;    // 0..5: Jx, Jy, Jz, Mx, My, Mz
        std::uint32_t source = 0;  // incident's place among incidentSources_, for blocks
    };

    ArrayPlan(World3D& world, bool sourceTE, Slab slab, SlabPeers* peers, World2D* plane,
              bool withSourceRow);
    // The stages of compile, in order. A world whose cells are made in chunks
    // (World3D::cellsPending) is sized from its census, then checked and gathered chunk by chunk.
    bool compile(World3D& world);
    struct LinkCount {
        std::int64_t walls = 0, joined = 0;
    };
    bool checkLinks(const World3D& world, Slab planes, LinkCount& count);  // also the face actions
    bool linksCloseTheBlock(const World3D& world, const LinkCount& count);
    bool countObjects(const World3D& world, std::array<std::size_t, kMaterialCount>& counts);
    std::array<std::size_t, kMaterialCount> countsFromCensus(const World3D& world) const;
    void allocate(const std::array<std::size_t, kMaterialCount>& counts);
    void startGather();
    void gatherCells(const World3D& world, Slab planes);
    void finishGather();
    bool placeSourceRow(World2D& world);
    void sumPlaneWork();
    void placeProbes(const World3D& world);  // engine/ArrayProbes.cpp
    // Every probe's six fields, probe after probe, from out on.
    void copyProbeRecords(double* out) const;
    // The run that holds cell x of row (y + NY z).
    const Run& runAt(std::size_t row, std::int32_t x) const;
    bool compileInjections(World3D& world);
    // A correction, its incident value read from *c.incident, or from a block's slot of them.
    void apply(const Injection& c, const double* slot = nullptr);
    template <bool E>
    void advanceRow(std::int32_t y, std::int32_t z, const double* slot = nullptr);

    using Doubles = ZeroedDoubles;
    // The array form of material class T.
    template <class T>
    typename T::ArrayForm& formOf() {
        return std::get<typename T::ArrayForm>(forms_);
    }
    template <class T>
    const typename T::ArrayForm& formOf() const {
        return std::get<typename T::ArrayForm>(forms_);
    }

    World3D& world_;
    bool sourceTE_;
    bool plane_ = false;          // a plane world, fed (if at all) through planeRows
    bool withSourceRow_ = false;  // its source added to its source row
    bool usable_ = false;
    bool refusesACorrection_ = false;
    std::int32_t nx_ = 0, ny_ = 0, nz_ = 0;
    // The slab's planes, counted in the world; rows and planes of the arrays are the slab's.
    std::int32_t z0_ = 0, z1_ = 0;
    SlabPeers* peers_ = nullptr;
    std::size_t rowOf(std::int32_t y, std::int32_t z) const {
        return static_cast<std::size_t>(y) + static_cast<std::size_t>(ny_) * (z - z0_);
    }
    std::size_t sy_ = 0, sz_ = 0, fieldCount_ = 0;
    double dX_ = 0, dY_ = 0, dZ_ = 0, dT_ = 0;

    // Zero-filled when made, so the pages of a field stay untouched until the time loop writes
    // them.
    Doubles Ex_, Ey_, Ez_, Hx_, Hy_, Hz_;

    std::vector<std::size_t> rowRuns_;  // runs of row r: runs_[rowRuns_[r] .. rowRuns_[r + 1])
    std::vector<Run> runs_;

    MaterialArrayForms forms_;
    // Joins each row's neighbouring runs shorter than their class's kShortRun, of a class that
    // joinsShortRuns, into one varying run.
    void joinShortRuns(std::size_t row);

    // Corrections grouped by the row of cells they land on, in walk order within a row (so those
    // that reach one cell keep their order): row r's are list[start[r] .. start[r + 1]).
    struct ByRow {
        std::vector<Injection> list;
        std::vector<std::size_t> start;
    };
    ByRow injectE_, injectH_;
    FaceActions faces_;
    ByRow groupedByRow(const std::vector<Injection>& walked) const;

    // The work of planes [0, z), estimated per cell by class; the threads' slabs split it evenly.
    std::vector<double> planeWork_;
    std::int32_t slabStart(std::int32_t t, std::int32_t team) const;
    // The work of rows [0, y) through the slab's planes, for y = 0 .. NY.
    std::vector<double> rowWork_;

    std::vector<std::size_t> probes_;  // field indices of the slab's probes
    // Split among ranks: every rank's count of probe values (6 per probe), the gathered records'
    // order by probe (probe i's record starts at gatheredAt_[i]), and the buffers they pass
    // through.
    std::vector<int> probeValueCounts_;
    std::vector<std::size_t> gatheredAt_;
    mutable std::vector<double> mine_, gathered_, stepRecords_;
    // What advance (a volume) or advanceE and advanceH (a plane world) walk, each with its
    // one-thread form for a team smaller than asked for.
    Schedule pass_, passOne_, passH_, passHOne_;
    int scheduleThreads_ = 0;

    // Blocks of steps: the distinct places the corrections read their incident values from, and
    // per step of a block those values (slot s at incidentBlock_[s * incidentSources_.size()]);
    // the probes by plane (planeProbes_[planeProbeStart_[z - z0] ..]: each probe's number, y and
    // field index), and each step's records.
    struct PlaneProbe {
        std::uint32_t number;
        std::int32_t y;
        std::size_t field;
    };
    int blockDepth_ = 0;
    std::vector<const double*> incidentSources_;
    std::vector<double> incidentBlock_;
    std::vector<std::size_t> planeProbeStart_;
    std::vector<PlaneProbe> planeProbes_;
    std::vector<double> blockRecords_;
};
