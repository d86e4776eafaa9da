#include "driver/RunWorlds.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "coupling/AlignWorlds.hpp"
#include "driver/FirstStepCheck.hpp"
#include "driver/WorldBuilding.hpp"
#include "engine/BlockChoice.hpp"
#include "engine/Ranks.hpp"

#ifdef TAVREL_MPI
#include "parallel/RankRun.hpp"
#endif

namespace {

// Held here, the worlds stay reachable to the end of the process, so a leak checker does not take
// them for lost.
RunWorlds gRunWorlds;

// A diagnostic switch of the environment: set, and neither empty nor "0".
bool switchedOn(const char* name) {
    const char* value = std::getenv(name);
    return value && *value && *value != '0';
}

// The diagnostic switches that step the antenna on its cell objects instead of the array plan.
bool objectSweepsAsked() {
    return switchedOn("TAVREL_PLAIN_SWEEPS") || switchedOn("TAVREL_OBJECT_SWEEPS");
}

// Split among ranks, where each rank's slab of the antenna starts (the depth last), chosen once
// its map is read; empty when every rank holds the whole antenna.
std::vector<std::int32_t> gSlabStarts;

// The antenna planes this process holds. Split among ranks, each rank makes only its slab's cells
// (and a ghost plane on either side), each slab about the same work; a world with fewer than 2
// planes a rank, or one a diagnostic switch steps on its objects, is held whole by every rank
// (the first is refused before the time loop).
Slab antennaPlanesToHold(const World3D& antenna) {
    const int ranks = rankCount();
    if (objectSweepsAsked() || antenna.NZ < 2 * ranks) return {0, antenna.NZ};
    gSlabStarts = balancedSlabStarts(ArrayPlan::estimatedPlaneWork(antenna), ranks);
    const auto r = static_cast<std::size_t>(rankIndex());
    return {gSlabStarts[r], gSlabStarts[r + 1]};
}

// Reads one world, closes it with close and checks it; each world is complete before the next is
// read.
template <class World, class Close>
World* buildWorld(const char* path, const WorldRole& role, OutputFileMode probeFiles, World*& kept,
                  Close close, const PlaneChooser& choosePlanes = {},
                  CellMaking making = CellMaking::whenRead) {
    return buildingWorld(role, [&] {
        World* w = nullptr;
        if constexpr (std::is_same_v<World, World3D>)
            w = new World(path, role.mapName, role.outFile, probeFiles, choosePlanes, making);
        else
            w = new World(path, role.mapName, role.outFile, probeFiles);
        kept = w;
        close(*w);
        w->checkObjects();
        return w;
    });
}

// A diagnostic switch that holds a count: -1 when unset or empty, else its value, which must lie
// in [least, most].
int countSwitch(const char* name, int least, int most, const char* meaning) {
    const char* value = std::getenv(name);
    if (!value || !*value) return -1;
    char* end = nullptr;
    errno = 0;
    const long count = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || count < least || count > most)
        fatal("%s must be %s, a whole number from %d to %d; it is \"%s\". Exiting...\n", name,
              meaning, least, most, value);
    return static_cast<int>(count);
}

}  // namespace

RunWorlds buildAndAlignWorlds(const char* path, OutputFileMode probeFiles) {
    buildWorld(path, kLayerWorld, probeFiles, gRunWorlds.layer,
               [](World2D& w) { w.addPeriodicBoundaryBricks(); });
    buildWorld(path, kWireWorld, probeFiles, gRunWorlds.wire,
               [](World2D& w) { w.addBoundaryBricks(); });
    // Alone, every plane is held: no choice to make. The antenna's cells are made a chunk of
    // planes at a time when the array engine compiles them (prepareSweeps), so that the objects
    // of the whole world never exist at once; on its objects, as a diagnostic switch asks, they
    // are made as the map is read. Each chunk is checked as checkObjects checks the world: the
    // checks of a world read from its map have nothing to find until then.
    const CellMaking making = objectSweepsAsked() ? CellMaking::whenRead : CellMaking::inChunks;
    buildWorld(
        path, kAntennaWorld, probeFiles, gRunWorlds.antenna,
        [](World3D& w) { w.addBoundaryBricks(); },
        rankCount() > 1 ? PlaneChooser(antennaPlanesToHold) : PlaneChooser(), making);
    // A diagnostic switch: the planes of each chunk.
    if (const char* planes = std::getenv("TAVREL_CHUNK_PLANES"))
        gRunWorlds.antenna->chunkPlanes = std::atoi(planes);
    alignWorlds(*gRunWorlds.layer, *gRunWorlds.wire, *gRunWorlds.antenna);
    nameRefusingCells(gRunWorlds);
    return gRunWorlds;
}

RunSweeps prepareSweeps(const RunWorlds& worlds) {
    World2D* const layer = worlds.layer;
    World2D* const wire = worlds.wire;
    World3D* const antenna = worlds.antenna;

    // A diagnostic switch: the reference sweeps, one virtual call per cell in index order. They
    // give the same numbers as the default grouped, parallel sweeps, only slower.
    if (switchedOn("TAVREL_PLAIN_SWEEPS"))
        layer->plainSweeps = wire->plainSweeps = antenna->plainSweeps = true;

    // The antenna's time loop runs on arrays compiled from its cells (ArrayPlan); a world the plan
    // cannot take, or TAVREL_OBJECT_SWEEPS=1, runs on the cell objects, unless the plan found a
    // correction its first step refuses. The antenna feeds no other world, and the wire's H does
    // not change between the wire's updateH and the end of the step, so the antenna's E and H
    // halves can wait for the wire's updateE and then run as one pass over its planes
    // (ArrayPlan::advance).
    std::unique_ptr<SlabPeers> peers;
#ifdef TAVREL_MPI
    if (rankCount() > 1) peers = makeSlabPeers();
#endif
    std::unique_ptr<ArrayPlan> antennaPlan;
    bool refused = false;
    if (!antenna->plainSweeps && !switchedOn("TAVREL_OBJECT_SWEEPS")) {
        Slab slab{0, antenna->NZ};
        if (peers) {
            if (antenna->NZ < 2 * peers->ranks)
                fatal(
                    "The antenna world (%s) has %d planes along z, fewer than 2 for each of %d "
                    "ranks. Exiting...\n",
                    kAntennaWorld.mapName, antenna->NZ, peers->ranks);
            peers->starts = gSlabStarts;
            slab = peers->slabOf(peers->rank);
        }
        const bool inChunks = antenna->cellsPending();
        if (inChunks) noteCellWarningsAsMade(*antenna);
        antennaPlan = buildingWorld(kAntennaWorld, [&] {
            return std::make_unique<ArrayPlan>(*antenna, wire->TE, slab, peers.get());
        });
        const bool usable = antennaPlan->usable();
        if (peers ? peers->firstRankWith(!usable) >= 0 : !usable) {
            // A rank holds its slab's cells alone, so the whole world's objects cannot take over;
            // and a refused correction ends the run as the objects' first step would. A world made
            // in chunks has no objects left: its plan stays, unstepped, to say which class each
            // cell has when the refusal is looked up; the plan takes every world read from a map.
            refused = peers != nullptr || antennaPlan->refusesACorrection();
            if (inChunks && !refused)
                fatal(
                    "The array engine cannot take the antenna world (%s); TAVREL_OBJECT_SWEEPS=1 "
                    "runs it on its cell objects. Exiting...\n",
                    kAntennaWorld.mapName);
            if (!inChunks) antennaPlan.reset();
        }
    }
    if (!antennaPlan && !refused) peers.reset();
    // Each rank holds the whole plane worlds. A plane world goes on its plan only when the world
    // it feeds does, so that no world on objects reads a plan's stale objects.
    std::unique_ptr<ArrayPlan> layerPlan, wirePlan;
    if (antennaPlan && !refused) {
        wirePlan =
            buildingWorld(kWireWorld, [&] { return std::make_unique<ArrayPlan>(*wire, false); });
        if (!wirePlan->usable()) wirePlan.reset();
    }
    if (wirePlan) {
        layerPlan =
            buildingWorld(kLayerWorld, [&] { return std::make_unique<ArrayPlan>(*layer, true); });
        if (!layerPlan->usable()) layerPlan.reset();
    }
    if (wirePlan) antennaPlan->readIncidentFrom(*wirePlan);
    if (layerPlan) wirePlan->readIncidentFrom(*layerPlan);
    std::unique_ptr<CoupledStep> coupledStep;
    if (layerPlan) coupledStep = std::make_unique<CoupledStep>(*layerPlan, *wirePlan, *antennaPlan);
    for (ArrayPlan* plan : {antennaPlan.get(), wirePlan.get(), layerPlan.get()})
        if (plan) plan->prepare();

    RunDiagnostics diagnostics({{kLayerWorld, layer, layerPlan.get()},
                                {kWireWorld, wire, wirePlan.get()},
                                {kAntennaWorld, antenna, antennaPlan.get()}});
    diagnostics.warnAboutStability();
    return {std::move(peers),
            std::move(antennaPlan),
            std::move(layerPlan),
            std::move(wirePlan),
            std::move(coupledStep),
            std::move(diagnostics),
            refused,
            {}};
}

void RunSweeps::chooseSchedule(bool antennaSpectra) {
    const int depth = countSwitch("TAVREL_TIME_BLOCKING", 0, 64,
                                  "0 (one step at a time) or the steps of a block");
    const int rows = countSwitch("TAVREL_BLOCK_ROWS", 1, 1 << 20, "the rows of a tile");
    const char* why = nullptr;
    if (!coupledStep)
        why = "a world runs on its cell objects";
    else if (peers)
        why = "the antenna is split among ranks";
    else if (antennaSpectra)
        why = "spectra of the antenna take its fields at every step";
    else if (depth == 0)
        why = "TAVREL_TIME_BLOCKING=0";
    if (why) {
        schedule = std::string("Schedule: one step at a time (") + why + ").";
        return;
    }
    const int threads = antennaPlan->blockThreads();
    const BlockChoice choice = chooseBlocks(*antennaPlan, threads, coreCacheBytes(),
                                            std::max(depth, 0), std::max(rows, 0));
    coupledStep->useBlocks(choice.shape, threads);
    const WavefrontPass& blocks = *coupledStep->blocks();
    char line[320];
    std::snprintf(line, sizeof line,
                  "Schedule: blocks of up to %d steps, the antenna in a wavefront over %d tiles of "
                  "%d%s rows on %d threads (a tile holds about %zu KiB through a block, of the %zu "
                  "KiB cache of each core)",
                  blocks.shape().depth, blocks.tiles(), blocks.fewestRows(),
                  blocks.fewestRows() == blocks.mostRows()
                      ? ""
                      : (" to " + std::to_string(blocks.mostRows())).c_str(),
                  blocks.threads(), choice.tileBytes / 1024, choice.cacheBytes / 1024);
    schedule = line;
}

void RunSweeps::releaseObjects() {
    // The plane worlds' objects go first: each plan makes its arrays resident as it gives its
    // objects back, and the antenna's arrays, by far the largest, then take no more than the
    // objects left behind.
    for (ArrayPlan* plan : {layerPlan.get(), wirePlan.get(), antennaPlan.get()})
        if (plan) plan->releaseObjects();
}

void refuseRun(const RunWorlds& worlds, SlabPeers* peers, const ArrayPlan* antennaPlan) {
    checkFirstStep(worlds, peers, antennaPlan);
    if (!peers) return;
    fatal(
        "The antenna world (%s) cannot be split among ranks: the array engine does not take all "
        "of its cells and bricks. Exiting...\n",
        kAntennaWorld.mapName);
}
