#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "snapshots/FieldSampler.hpp"
#include "snapshots/SnapshotRequest.hpp"

class ArrayPlan;
class SnapshotWriter;

// The snapshots of one run: the files made before the time loop, the frames written in it, the
// file closed at its end. Without a request it does nothing and creates no file.
class SnapshotRun {
public:
    SnapshotRun() = default;
    // With a request present: creates snapshots.h5 and snapshots.xdmf (made whole: every series,
    // its steps and datasets), allocates the one buffer the frames pass through and says on
    // standard error what the series will write. The antenna's fields are read from antennaPlan
    // when its time loop runs on one, else from its cell objects, as are the other worlds'.
    SnapshotRun(const SnapshotRequest& request, const SnapshotWorlds& worlds,
                const ArrayPlan* antennaPlan);
    ~SnapshotRun();
    SnapshotRun(const SnapshotRun&) = delete;
    SnapshotRun& operator=(const SnapshotRun&) = delete;

    // After step `step` and its probe records: writes the frames due then. A step with none
    // costs one comparison.
    void afterStep(std::int64_t step) {
        if (step == next_) [[unlikely]]
            writeDue(step);
    }
    // Closes the file at the end of the run; a failure ends the run.
    void finish();

private:
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    void writeDue(std::int64_t step);

    std::vector<SnapshotSeries> series_;
    std::vector<FieldSampler> samplers_;
    std::vector<std::int64_t> nextOf_;  // each series' next step with a frame, kNever after stop
    std::int64_t next_ = kNever;        // the earliest of them
    std::vector<double> buffer_;        // one component of the largest box
    std::unique_ptr<SnapshotWriter> writer_;
};
