#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "spectra/SpectraRequest.hpp"

class ArrayPlan;
class DftAccumulator;
class SlabPeers;

// The spectra of one run: the sums made before the time loop, the steps added to them in it, and
// spectra.h5 with spectra.xdmf written at its end. Without a request it does nothing and touches
// no file.
class SpectraRun {
public:
    SpectraRun() = default;
    // With a request present: allocates the sums and the buffer the steps pass through and says on
    // standard error what the run will accumulate. A world's fields are read from its plan in
    // plans (indexed by SnapshotWorld) when its time loop runs on one, else from its cell objects.
    // Split among ranks, each rank sums the cells of its own planes of a split world, and rank 0
    // those of the worlds every rank holds whole.
    SpectraRun(const SpectraRequest& request, const SnapshotWorlds& worlds,
               const std::array<const ArrayPlan*, kSnapshotWorldCount>& plans);
    ~SpectraRun();
    SpectraRun(const SpectraRun&) = delete;
    SpectraRun& operator=(const SpectraRun&) = delete;

    // The line on standard error that says what a run of request will accumulate (rank 0, with
    // a request present).
    static void describe(const SpectraRequest& request, const SnapshotWorlds& worlds);
    // What a run of request allocates: the sums and the buffer, on the rank that holds the most;
    // with checkpoints, also the copy of every sum that a save gathers (and a resume reads).
    static std::size_t bytes(const SpectraRequest& request, const SnapshotWorlds& worlds,
                             bool checkpoints = false);

    bool active() const { return accumulator_ != nullptr; }
    // The steps summed so far.
    std::int64_t stepsSummed() const;
    // After step `step`: takes the fields of the step into the sums.
    void afterStep(std::int64_t step);

    // The state a checkpoint keeps: every sum, in a fixed order (patch by patch, each its whole
    // box). Every rank calls it; rank 0 gets the whole state (the other ranks an empty one).
    std::vector<double> gatherState();
    // Takes up the state that gatherState gave after step `step`, on rank 0 (the others pass an
    // empty one and receive their part). A state of another size ends the run with one message.
    void restoreState(std::int64_t step, const std::vector<double>& state);

    // Writes spectra.h5 and spectra.xdmf from the sums after the last step summed. Every rank
    // calls it, once; a failure ends the run.
    void finish();

private:
    // Per patch, its sums over its whole box on rank 0: its own, or gathered into storage.
    std::vector<double> gatherWholeState();
    std::vector<const double*> wholeSums(std::vector<std::vector<double>>& storage);
    SlabPeers* peers() const;

    SpectraRequest request_;
    SnapshotWorlds worlds_{};
    std::unique_ptr<DftAccumulator> accumulator_;
    double loopSeconds_ = 0.0;  // this run's time in afterStep, for the line at its end
};
