#include "driver/RunLoop.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "common/StandardOutput.hpp"
#include "coupling/AlignWorlds.hpp"
#include "coupling/FusedVolumeStep.hpp"
#include "driver/RunDiagnostics.hpp"
#include "driver/WorldBuilding.hpp"
#include "engine/ArrayPlan.hpp"
#include "snapshots/SnapshotRequest.hpp"
#include "snapshots/SnapshotRun.hpp"
#include "world/World2D.hpp"
#include "world/World3D.hpp"

// A diagnostic switch of the environment: set, and neither empty nor "0".
static bool switchedOn(const char* name) {
    const char* value = std::getenv(name);
    return value && *value && *value != '0';
}

static void reportProgress(const World2D& layer, std::time_t startTime) {
    const std::time_t now = std::time(nullptr);
    const double elapsedSeconds = static_cast<double>(now - startTime);
    const double elapsed = elapsedSeconds / 60.0;
    const double total = (elapsed / layer.timeStep) * layer.sourceLength;
    const double remaining = total - elapsed;
    std::printf(
        "Time Step: %d/%d ** Elapsed Time: %.2lf mins ** Remaining Time: %.2lf mins ** Total time: "
        "%.2lf mins\n",
        layer.timeStep, layer.sourceLength, elapsed, remaining, total);
}

// The run's worlds. They live until the process ends and nothing they own is released before;
// held here, they stay reachable to the end, so a leak checker does not take them for lost.
struct RunWorlds {
    World2D* layer = nullptr;
    World2D* wire = nullptr;
    World3D* antenna = nullptr;
};
RunWorlds gRunWorlds;

using Clock = std::chrono::steady_clock;

static double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// One line on standard error after the run: what the time loop cost, for the user's planning and
// for the benchmarks, which time the loop alone.
static void reportTiming(const World3D& layer, const World3D& wire, const World3D& antenna,
                         double buildSeconds, double loopSeconds) {
    const double cells = static_cast<double>(layer.cellCount()) +
                         static_cast<double>(wire.cellCount()) +
                         static_cast<double>(antenna.cellCount());
#ifdef _OPENMP
    const int threads = omp_get_max_threads();
#else
    const int threads = 1;
#endif
    flushStandardOutput();  // keeps the order of the two streams on a terminal
    std::fprintf(stderr,
                 "Timing: worlds built in %.3f s; %d time steps of %.0f cells in %.3f s on %d "
                 "threads, %.1f million cell updates per second.\n",
                 buildSeconds, layer.timeStep, cells, loopSeconds, threads,
                 loopSeconds > 0.0 ? cells * layer.timeStep / loopSeconds / 1e6 : 0.0);
}

// Reads one world, closes it with close and checks it; each world is complete before the next is
// read.
template <class World, class Close>
static World* buildWorld(const char* path, const WorldRole& role, World*& kept, Close close) {
    return buildingWorld(role, [&] {
        World* w = kept = new World(path, role.mapName, role.outFile);
        close(*w);
        w->checkObjects();
        return w;
    });
}

void runSimulation(const char* path) {
    const Clock::time_point buildStart = Clock::now();
    World2D* layer = buildWorld(path, kLayerWorld, gRunWorlds.layer,
                                [](World2D& w) { w.addPeriodicBoundaryBricks(); });
    World2D* wire =
        buildWorld(path, kWireWorld, gRunWorlds.wire, [](World2D& w) { w.addBoundaryBricks(); });
    World3D* antenna = buildWorld(path, kAntennaWorld, gRunWorlds.antenna,
                                  [](World3D& w) { w.addBoundaryBricks(); });

    alignWorlds(*layer, *wire, *antenna);
    const SnapshotWorlds snapshotWorlds{{layer, wire, antenna}};
    const SnapshotRequest snapshotRequest = readSnapshotRequest(path, snapshotWorlds);

    // A diagnostic switch: the reference sweeps, one virtual call per cell in index order. They
    // give the same numbers as the default grouped, parallel sweeps, only slower.
    if (switchedOn("TAVREL_PLAIN_SWEEPS"))
        layer->plainSweeps = wire->plainSweeps = antenna->plainSweeps = true;

    // The antenna's time loop runs on arrays compiled from its cells (ArrayPlan); a world the plan
    // cannot take, or TAVREL_OBJECT_SWEEPS=1, runs on the cell objects. The antenna feeds no other
    // world, and the wire's H does not change between the wire's updateH and the end of the step,
    // so the antenna's E and H halves can wait for the wire's updateE and then run as one pass over
    // its planes (ArrayPlan::advance, FusedVolumeStep).
    std::unique_ptr<ArrayPlan> antennaPlan;
    if (!antenna->plainSweeps && !switchedOn("TAVREL_OBJECT_SWEEPS")) {
        antennaPlan = buildingWorld(
            kAntennaWorld, [&] { return std::make_unique<ArrayPlan>(*antenna, wire->TE); });
        if (!antennaPlan->usable()) antennaPlan.reset();
    }
    std::optional<FusedVolumeStep> antennaStep;
    if (!antennaPlan && !antenna->plainSweeps) {
        antennaStep.emplace(
            buildingWorld(kAntennaWorld, [&] { return FusedVolumeStep(*antenna, wire->TE); }));
        if (!antennaStep->usable()) antennaStep.reset();
    }
    const bool fuseAntenna = antennaPlan || antennaStep;

    RunDiagnostics diagnostics({{kLayerWorld, layer, nullptr},
                                {kWireWorld, wire, nullptr},
                                {kAntennaWorld, antenna, antennaPlan.get()}});
    diagnostics.warnAboutStability();
    // From here on the plan holds the antenna's state; its cell objects are given back.
    if (antennaPlan) antennaPlan->releaseObjects();
    SnapshotRun snapshots(snapshotRequest, snapshotWorlds, antennaPlan.get());

    const double buildSeconds = secondsSince(buildStart);
    const std::time_t startTime = std::time(nullptr);
    const Clock::time_point loopStart = Clock::now();
    std::printf("Starting the time loop...\n");

    while (layer->timeStep < layer->sourceLength) {
        // The layer and the antenna advance E before H; the wire advances H (fed by the layer's
        // new E) before E (fed by the layer's new H).
        layer->updateE();
        if (layer->TE) layer->addSourceTE();
        wire->sourceTFH();
        wire->updateH();
        // With the array plan, the antenna's sourceTFE waits for its pass at the end of the step:
        // it reads the wire's H, which nothing changes in between.
        if (!antennaPlan) antenna->sourceTFE(wire->TE);
        if (!fuseAntenna) antenna->updateE();
        layer->updateH();
        if (!layer->TE) layer->addSourceTM();
        wire->sourceTFE();
        wire->updateE();
        if (antennaPlan) {
            antennaPlan->advance();
        } else if (antennaStep) {
            antennaStep->advance();
        } else {
            antenna->sourceTFH(wire->TE);
            antenna->updateH();
        }

        ++layer->timeStep;
        ++wire->timeStep;
        ++antenna->timeStep;

        layer->writeOutput();
        wire->writeOutput();
        if (antennaPlan)
            antennaPlan->writeOutput();
        else
            antenna->writeOutput();
        snapshots.afterStep(layer->timeStep);

        if (layer->timeStep % 1000 == 0) {
            reportProgress(*layer, startTime);
            diagnostics.checkFinite();
        }
    }
    diagnostics.checkFinite();
    const double loopSeconds = secondsSince(loopStart);

    layer->finishOutput();
    wire->finishOutput();
    antenna->finishOutput();
    snapshots.finish();
    reportTiming(*layer, *wire, *antenna, buildSeconds, loopSeconds);
}
