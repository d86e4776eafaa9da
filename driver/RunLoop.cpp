#include "driver/RunLoop.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "checkpoints/Checkpoint.hpp"
#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"
#include "driver/BlockSteps.hpp"
#include "driver/CommandLine.hpp"
#include "driver/Interruption.hpp"
#include "driver/RunMemory.hpp"
#include "driver/RunWorlds.hpp"
#include "engine/Ranks.hpp"
#include "snapshots/SnapshotRequest.hpp"
#include "snapshots/SnapshotRun.hpp"
#include "spectra/SpectraRequest.hpp"
#include "spectra/SpectraRun.hpp"
#include "world/WorldRoles.hpp"

// firstStep is the step the loop started after: 0, or a checkpoint's step for a resumed run, whose
// times count from its own start and whose estimate rests on the steps it made itself.
static void reportProgress(const World2D& layer, std::time_t startTime, std::int32_t firstStep) {
    const std::time_t now = std::time(nullptr);
    const double elapsedSeconds = static_cast<double>(now - startTime);
    const double elapsed = elapsedSeconds / 60.0;
    double total = (elapsed / layer.timeStep) * layer.sourceLength;
    if (firstStep > 0)
        total = elapsed +
                elapsed / (layer.timeStep - firstStep) * (layer.sourceLength - layer.timeStep);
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
                         double buildSeconds, double loopSeconds, SlabPeers* peers,
                         std::int32_t firstStep, const std::string& schedule) {
    const std::int32_t steps = layer.timeStep - firstStep;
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
                     peers->ranks, each.c_str(), steps > 0 ? bytes / steps : 0.0);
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
                 buildSeconds, steps, cells, loopSeconds, threads,
                 loopSeconds > 0.0 ? cells * steps / loopSeconds / 1e6 : 0.0);
    std::fprintf(stderr, "%s\n", schedule.c_str());
}

// Whether a spectrum of request sums fields of the antenna.
static bool sumsTheAntenna(const SpectraRequest& request) {
    for (const SpectrumRequest& s : request.spectra)
        if (s.world == SnapshotWorld::antenna) return true;
    return false;
}

// What the time loop counts of its blocks, for the schedule's line.
struct BlockCount {
    std::int64_t blocks = 0, steps = 0;
};

// Restores the worlds from the checkpoint and makes sure that every probe file holds its steps;
// returns the snapshot frames the checkpoint counts, and in spectra the sums it holds. Nothing is
// cut yet.
static std::vector<std::int64_t> restoreWorlds(Checkpoints& checkpoints,
                                               const std::vector<CheckpointWorld>& worlds,
                                               SlabPeers* peers, bool writes,
                                               CheckpointSpectra& spectra) {
    std::vector<std::int64_t> frames = checkpoints.restore(worlds, peers, &spectra);
    const std::int64_t step = checkpoints.resumedStep();
    for (const CheckpointWorld& w : worlds) {
        w.world->timeStep = static_cast<std::int32_t>(step);
        if (writes) w.world->checkOutputHolds(step);
    }
    return frames;
}

// The spectra take up the checkpoint's sums, which must be those of the case's request.
static void restoreSpectra(const Checkpoints& checkpoints, CheckpointSpectra& saved,
                           SpectraRun& spectra) {
    checkpoints.checkSpectra(saved, spectra.active());
    if (saved.held) spectra.restoreState(checkpoints.resumedStep(), saved.state);
    saved = {};
}

// Once every file is known to hold the checkpoint's steps: cuts the probe files back to them.
static void cutProbeFiles(const Checkpoints& checkpoints,
                          const std::vector<CheckpointWorld>& worlds, bool writes) {
    const std::int64_t step = checkpoints.resumedStep();
    if (writes)
        for (const CheckpointWorld& w : worlds) w.world->resumeOutputAfter(step);
    flushStandardOutput();  // keeps the order of the two streams on a terminal
    if (writes)
        std::fprintf(stderr, "Resuming from %s after time step %lld of %d.\n",
                     Checkpoints::kFileName, static_cast<long long>(step),
                     worlds[0].world->sourceLength);
}

// No checkpoint on the disk is ahead of the probe records and snapshot frames it counts on.
static void saveCheckpoint(Checkpoints& checkpoints, std::int64_t step,
                           const std::vector<CheckpointWorld>& worlds, SnapshotRun& snapshots,
                           SpectraRun& spectra, SlabPeers* peers) {
    const Clock::time_point start = Clock::now();
    CheckpointSpectra sums;
    if (spectra.active()) {
        sums.held = true;
        sums.state = spectra.gatherState();
        sums.steps = spectra.stepsSummed();
    }
    std::vector<int> first;
    if (!peers || peers->rank == 0) {
        for (const CheckpointWorld& w : worlds)
            if (w.world->outputDescriptor() >= 0) first.push_back(w.world->outputDescriptor());
        if (const int fd = snapshots.flushedDescriptor(); fd >= 0) first.push_back(fd);
    }
    checkpoints.save(step, worlds, snapshots.framesWritten(), first, peers, sums);
    if (peers && peers->rank != 0) return;
    flushStandardOutput();
    std::fprintf(stderr, "Checkpoint after time step %lld written to %s in %.3f s.\n",
                 static_cast<long long>(step), Checkpoints::kFileName, secondsSince(start));
}

// One step of the three worlds, each on its plan or on its cell objects, and their probe records.
static void advanceOneStep(const RunWorlds& worlds, RunSweeps& sweeps, bool writes) {
    World2D* const layer = worlds.layer;
    World2D* const wire = worlds.wire;
    World3D* const antenna = worlds.antenna;
    ArrayPlan* const layerPlan = sweeps.layerPlan.get();
    ArrayPlan* const wirePlan = sweeps.wirePlan.get();
    ArrayPlan* const antennaPlan = sweeps.antennaPlan.get();
    // The layer and the antenna advance E before H; the wire advances H (fed by the layer's new E)
    // before E (fed by the layer's new H). With every world on its plan, the step is one pass of
    // the three (CoupledStep); the layer is on its plan only then.
    if (sweeps.coupledStep) {
        sweeps.coupledStep->advance();
    } else {
        layer->updateE();
        if (layer->TE) layer->addSourceTE();
        if (wirePlan) {
            wirePlan->advanceH();
        } else {
            wire->sourceTFH();
            wire->updateH();
        }
        // With the array plan, the antenna's sourceTFE waits for its pass at the end of the step:
        // it reads the wire's H, which nothing changes in between.
        if (!antennaPlan) antenna->sourceTFE(wire->TE);
        if (!sweeps.fuseAntenna()) antenna->updateE();
        layer->updateH();
        if (!layer->TE) layer->addSourceTM();
        if (wirePlan) {
            wirePlan->advanceE();
        } else {
            wire->sourceTFE();
            wire->updateE();
        }
        if (antennaPlan) {
            antennaPlan->advance();
        } else {
            antenna->sourceTFH(wire->TE);
            antenna->updateH();
        }
    }

    ++layer->timeStep;
    ++wire->timeStep;
    ++antenna->timeStep;

    if (writes) {
        if (layerPlan)
            layerPlan->writeOutput();
        else
            layer->writeOutput();
        if (wirePlan)
            wirePlan->writeOutput();
        else
            wire->writeOutput();
    }
    if (antennaPlan)
        antennaPlan->writeOutput();
    else if (writes)
        antenna->writeOutput();
}

// A block of steps (one process, every world on its plan): the plane worlds' steps first, each
// with the spectra's sums (none of the antenna) but the last, then the antenna's, whose probe
// records are taken as its rows reach each step. The block ends where something between steps
// needs every world at its step.
static void advanceBlock(const RunWorlds& worlds, RunSweeps& sweeps, const SnapshotRun& snapshots,
                         SpectraRun& spectra, const Checkpoints& checkpoints, BlockCount& count) {
    CoupledStep& step = *sweeps.coupledStep;
    World2D* const layer = worlds.layer;
    const int steps =
        stepsInBlock(layer->timeStep, step.blocks()->shape().depth, layer->sourceLength,
                     snapshots.nextFrameStep(), checkpoints.every());
    for (int s = 0; s < steps; ++s) {
        step.advancePlaneWorlds(s);
        ++layer->timeStep;
        ++worlds.wire->timeStep;
        if (s + 1 < steps) spectra.afterStep(layer->timeStep);
    }
    step.advanceAntennaBlock(steps);
    worlds.antenna->timeStep += steps;
    // Step by step, so that the three files never lie more than a step apart.
    for (int s = 0; s < steps; ++s) step.writeBlockOutput(s);
    ++count.blocks;
    count.steps += steps;
}

void runSimulation(const RunOptions& options) {
    const char* const path = options.casePath;
    const Clock::time_point buildStart = Clock::now();
    // The case's digest is taken, and a checkpoint to resume from checked, before the worlds are
    // read.
    Checkpoints checkpoints(path, options.checkpointEvery, options.resume);
    // Split among ranks, rank 0 alone writes the files; the others make sure they could, as it
    // does, so that every rank finds the same faults in the same order.
    const bool writes = rankIndex() == 0;
    const OutputFileMode probeFiles = !writes          ? OutputFileMode::testOnly
                                      : options.resume ? OutputFileMode::resume
                                                       : OutputFileMode::create;
    const RunWorlds worlds = buildAndAlignWorlds(path, probeFiles);

    // Snapshot requests are checked on the aligned worlds, before anything else is prepared.
    const SnapshotWorlds snapshotWorlds{{worlds.layer, worlds.wire, worlds.antenna}};
    const SnapshotRequest snapshotRequest = readSnapshotRequest(path, snapshotWorlds);
    const SpectraRequest spectraRequest = readSpectraRequest(path, snapshotWorlds);
    // What the run will take, before its arrays are made; a run that cannot fit ends here.
    checkRunMemory(worlds, snapshotRequest, checkpoints.periodic() || options.resume,
                   SpectraRun::bytes(spectraRequest, snapshotWorlds,
                                     checkpoints.periodic() || options.resume));

    // The rest of the run, on the aligned worlds.
    RunSweeps sweeps = prepareSweeps(worlds);
    World2D* const layer = worlds.layer;
    World2D* const wire = worlds.wire;
    World3D* const antenna = worlds.antenna;
    ArrayPlan* const antennaPlan = sweeps.antennaPlan.get();
    ArrayPlan* const layerPlan = sweeps.layerPlan.get();
    ArrayPlan* const wirePlan = sweeps.wirePlan.get();
    CoupledStep* const coupledStep = sweeps.coupledStep.get();
    RunDiagnostics& diagnostics = sweeps.diagnostics;
    sweeps.chooseSchedule(sumsTheAntenna(spectraRequest));
    const WavefrontPass* const blocks = coupledStep ? coupledStep->blocks() : nullptr;
    BlockCount blockCount;
    // From here on the plans hold their worlds' state; those worlds' cell objects are given back.
    sweeps.releaseObjects();
    // A resumed run takes up its state, and finds that its files hold the checkpoint's steps,
    // before any file is cut back: a checkpoint that is refused leaves every file as it was.
    const std::vector<CheckpointWorld> checkpointWorlds{{kLayerWorld.role, layer, layerPlan},
                                                        {kWireWorld.role, wire, wirePlan},
                                                        {kAntennaWorld.role, antenna, antennaPlan}};
    std::vector<std::int64_t> checkpointFrames;
    CheckpointSpectra checkpointSpectra;
    if (options.resume)
        checkpointFrames = restoreWorlds(checkpoints, checkpointWorlds, sweeps.peers.get(), writes,
                                         checkpointSpectra);
    SnapshotRun snapshots(snapshotRequest, snapshotWorlds, {layerPlan, wirePlan, antennaPlan},
                          options.resume ? checkpoints.resumedStep() : SnapshotRun::kNewRun);
    SpectraRun spectra(spectraRequest, snapshotWorlds, {layerPlan, wirePlan, antennaPlan});
    if (options.resume) restoreSpectra(checkpoints, checkpointSpectra, spectra);
    if (options.resume && !checkpointFrames.empty() &&
        checkpointFrames != snapshots.framesWritten())
        fatal(
            "The checkpoint file %s cannot be used: its snapshot frames are not those of the "
            "case's request at its step. Exiting...\n",
            Checkpoints::kFileName);
    if (options.resume) cutProbeFiles(checkpoints, checkpointWorlds, writes);

    const double buildSeconds = secondsSince(buildStart);
    const std::time_t startTime = std::time(nullptr);
    const Clock::time_point loopStart = Clock::now();
    catchStopSignals();
    printLog("Starting the time loop...\n");
    if (sweeps.refused) refuseRun(worlds, sweeps.peers.get(), antennaPlan);
    int stoppedBy = 0;  // the stop signal that ended the loop early, if one did

    while (layer->timeStep < layer->sourceLength) {
        if (blocks)
            advanceBlock(worlds, sweeps, snapshots, spectra, checkpoints, blockCount);
        else
            advanceOneStep(worlds, sweeps, writes);
        snapshots.afterStep(layer->timeStep);
        spectra.afterStep(layer->timeStep);
        if (checkpoints.dueAfter(layer->timeStep))
            saveCheckpoint(checkpoints, layer->timeStep, checkpointWorlds, snapshots, spectra,
                           sweeps.peers.get());

        if (layer->timeStep % kProgressEvery == 0) {
            reportProgress(*layer, startTime, static_cast<std::int32_t>(checkpoints.resumedStep()));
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
    // A run stopped with checkpoints on saves the step it stopped after, unless it just did.
    const bool stopCheckpoint = stoppedBy != 0 && checkpoints.periodic();
    if (stopCheckpoint && !checkpoints.dueAfter(layer->timeStep))
        saveCheckpoint(checkpoints, layer->timeStep, checkpointWorlds, snapshots, spectra,
                       sweeps.peers.get());
    checkpoints.finishPending();

    layer->finishOutput();
    wire->finishOutput();
    antenna->finishOutput();
    snapshots.finish();
    spectra.finish();
    if (stoppedBy != 0) {
        // The files are complete and closed, the checkpoint written.
        StoppedRun stopped = describeStop(stoppedBy, worlds, snapshotRequest);
        stopped.checkpoint = stopCheckpoint;
        endStoppedRun(stopped);
    }
    std::string schedule = sweeps.schedule;
    if (blocks)
        schedule += "; " + std::to_string(blockCount.blocks) + " blocks of " +
                    std::to_string(blockCount.steps) + " steps.";
    reportTiming(*layer, *wire, *antenna, buildSeconds, loopSeconds, sweeps.peers.get(),
                 static_cast<std::int32_t>(checkpoints.resumedStep()), schedule);
}
