#include "driver/RunWorlds.hpp"

#include <cstdlib>

#include "coupling/AlignWorlds.hpp"
#include "driver/WorldBuilding.hpp"
#include "parallel/Ranks.hpp"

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

// Reads one world, closes it with close and checks it; each world is complete before the next is
// read.
template <class World, class Close>
World* buildWorld(const char* path, const WorldRole& role, OutputFileMode probeFiles, World*& kept,
                  Close close) {
    return buildingWorld(role, [&] {
        World* w = kept = new World(path, role.mapName, role.outFile, probeFiles);
        close(*w);
        w->checkObjects();
        return w;
    });
}

}  // namespace

RunWorlds buildAndAlignWorlds(const char* path, OutputFileMode probeFiles) {
    buildWorld(path, kLayerWorld, probeFiles, gRunWorlds.layer,
               [](World2D& w) { w.addPeriodicBoundaryBricks(); });
    buildWorld(path, kWireWorld, probeFiles, gRunWorlds.wire,
               [](World2D& w) { w.addBoundaryBricks(); });
    buildWorld(path, kAntennaWorld, probeFiles, gRunWorlds.antenna,
               [](World3D& w) { w.addBoundaryBricks(); });
    alignWorlds(*gRunWorlds.layer, *gRunWorlds.wire, *gRunWorlds.antenna);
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
    // cannot take, or TAVREL_OBJECT_SWEEPS=1, runs on the cell objects. The antenna feeds no other
    // world, and the wire's H does not change between the wire's updateH and the end of the step,
    // so the antenna's E and H halves can wait for the wire's updateE and then run as one pass over
    // its planes (ArrayPlan::advance, FusedVolumeStep).
    std::unique_ptr<SlabPeers> peers;
#ifdef TAVREL_MPI
    if (rankCount() > 1) peers = makeSlabPeers();
#endif
    std::unique_ptr<ArrayPlan> antennaPlan;
    if (!antenna->plainSweeps && !switchedOn("TAVREL_OBJECT_SWEEPS")) {
        Slab slab{0, antenna->NZ};
        if (peers) {
            if (antenna->NZ < 2 * peers->ranks)
                fatal(
                    "The antenna world (%s) has %d planes along z, fewer than 2 for each of %d "
                    "ranks. Exiting...\n",
                    kAntennaWorld.mapName, antenna->NZ, peers->ranks);
            // Each rank's slab about the same work: the planes of PML or Lorentz cells cost more.
            peers->starts =
                balancedSlabStarts(ArrayPlan::estimatedPlaneWork(*antenna), peers->ranks);
            slab = peers->slabOf(peers->rank);
        }
        antennaPlan = buildingWorld(kAntennaWorld, [&] {
            return std::make_unique<ArrayPlan>(*antenna, wire->TE, slab, peers.get());
        });
        const bool usable = antennaPlan->usable();
        if (peers ? peers->firstRankWith(!usable) >= 0 : !usable) antennaPlan.reset();
    }
    if (!antennaPlan) peers.reset();
    std::optional<FusedVolumeStep> antennaStep;
    if (!antennaPlan && !antenna->plainSweeps) {
        antennaStep.emplace(
            buildingWorld(kAntennaWorld, [&] { return FusedVolumeStep(*antenna, wire->TE); }));
        if (!antennaStep->usable()) antennaStep.reset();
    }

    RunDiagnostics diagnostics({{kLayerWorld, layer, nullptr},
                                {kWireWorld, wire, nullptr},
                                {kAntennaWorld, antenna, antennaPlan.get()}});
    diagnostics.warnAboutStability();
    return {std::move(peers), std::move(antennaPlan), std::move(antennaStep),
            std::move(diagnostics)};
}
