#include "driver/RunLoop.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "common/StandardOutput.hpp"
#include "driver/Interruption.hpp"
#include "driver/RunWorlds.hpp"
#include "parallel/Ranks.hpp"
#include "snapshots/SnapshotRequest.hpp"
#include "snapshots/SnapshotRun.hpp"

static void reportProgress(const World2D& layer, std::time_t startTime) {
    const std::time_t now = std::time(nullptr);
    const double elapsedSeconds = static_cast<double>(now - startTime);
    const double elapsed = elapsedSeconds / 60.0;
    const double total = (elapsed / layer.timeStep) * layer.sourceLength;
    const double remaining = total - elapsed;
    printLog(
        "Time Step: %d/%d ** Elapsed Time: %.2lf mins ** Remaining Time: %.2lf mins ** Total time: "
        "%.2lf mins\n",
        layer.timeStep, layer.sourceLength, elapsed, remaining, total);
}

using Clock = std::chrono::steady_clock;

static double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// One line on standard error after the run: what the time loop cost, for the user's planning and
// for the benchmarks, which time the loop alone.
static void reportTiming(const World3D& layer, const World3D& wire, const World3D& antenna,
                         double buildSeconds, double loopSeconds, SlabPeers* peers) {
    if (peers) {
        // The whole world's loop ends with its slowest rank.
        loopSeconds = peers->largest(loopSeconds);
        buildSeconds = peers->largest(buildSeconds);
        const double bytes = peers->largest(peers->bytesSent);
        std::vector<double> exchange(static_cast<std::size_t>(peers->ranks));
        peers->gatherToFirst(&peers->exchangeSeconds, exchange.data(),
                             std::vector<int>(exchange.size(), 1));
        if (peers->rank != 0) return;
        std::string each;
        for (const double s : exchange) each += " " + std::to_string(s).substr(0, 5);
        std::fprintf(stderr,
                     "Ranks: %d; seconds of the loop in the plane exchanges (waiting for the "
                     "neighbours included), rank by rank:%s; at most %.0f bytes sent per rank per "
                     "step.\n",
                     peers->ranks, each.c_str(), layer.timeStep > 0 ? bytes / layer.timeStep : 0.0);
    }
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

void runSimulation(const char* path) {
    const Clock::time_point buildStart = Clock::now();
    // Split among ranks, rank 0 alone writes the files; the others make sure they could, as it
    // does, so that every rank finds the same faults in the same order.
    const bool writes = rankIndex() == 0;
    const RunWorlds worlds =
        buildAndAlignWorlds(path, writes ? OutputFileMode::create : OutputFileMode::testOnly);

    // Snapshot requests are checked on the aligned worlds, before anything else is prepared.
    const SnapshotWorlds snapshotWorlds{{worlds.layer, worlds.wire, worlds.antenna}};
    const SnapshotRequest snapshotRequest = readSnapshotRequest(path, snapshotWorlds);

    // The rest of the run, on the aligned worlds.
    RunSweeps sweeps = prepareSweeps(worlds);
    World2D* const layer = worlds.layer;
    World2D* const wire = worlds.wire;
    World3D* const antenna = worlds.antenna;
    ArrayPlan* const antennaPlan = sweeps.antennaPlan.get();
    std::optional<FusedVolumeStep>& antennaStep = sweeps.antennaStep;
    const bool fuseAntenna = sweeps.fuseAntenna();
    RunDiagnostics& diagnostics = sweeps.diagnostics;
    // From here on the plan holds the antenna's state; its cell objects are given back.
    if (antennaPlan) antennaPlan->releaseObjects();
    SnapshotRun snapshots(snapshotRequest, snapshotWorlds, antennaPlan);

    const double buildSeconds = secondsSince(buildStart);
    const std::time_t startTime = std::time(nullptr);
    const Clock::time_point loopStart = Clock::now();
    catchStopSignals();
    printLog("Starting the time loop...\n");
    if (sweeps.refusedSplit) refuseSplitRun(worlds, sweeps.peers.get());
    int stoppedBy = 0;  // the stop signal that ended the loop early, if one did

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

        if (writes) {
            layer->writeOutput();
            wire->writeOutput();
        }
        if (antennaPlan)
            antennaPlan->writeOutput();
        else if (writes)
            antenna->writeOutput();
        snapshots.afterStep(layer->timeStep);

        if (layer->timeStep % 1000 == 0) {
            reportProgress(*layer, startTime);
            diagnostics.checkFinite();
        }
        // A stop signal ends the run here, with every file whole up to this step; split among
        // ranks, they all stop after the same step.
        stoppedBy = agreedStopSignal(sweeps.peers.get());
        if (stoppedBy != 0) [[unlikely]]
            break;
    }
    diagnostics.checkFinite();
    const double loopSeconds = secondsSince(loopStart);

    layer->finishOutput();
    wire->finishOutput();
    antenna->finishOutput();
    snapshots.finish();
    if (stoppedBy != 0) {
        // The files are complete and closed; a checkpoint of the stopped run belongs here.
        endStoppedRun(describeStop(stoppedBy, worlds, snapshotRequest));
    }
    reportTiming(*layer, *wire, *antenna, buildSeconds, loopSeconds, sweeps.peers.get());
}
