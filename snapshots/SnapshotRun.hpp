#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "snapshots/FieldSampler.hpp"
#include "snapshots/SnapshotRequest.hpp"

class ArrayPlan;
class SnapshotWriter;
class XdmfIndex;

// The snapshots of one run: the files made (or, for a resumed run, reopened) before the time
// loop, the frames written in it, the file closed at its end. Without a request it does nothing
// and touches no file.
class SnapshotRun {
public:
    // resumeAfterStep's value for a run from step 1, which creates the files.
    static constexpr std::int64_t kNewRun = -1;

    SnapshotRun() = default;
    // With a request present: creates snapshots.h5 (made whole: every series, its steps and
    // datasets) and snapshots.xdmf (listing no frame yet), allocates the one buffer the frames
    // pass through and says on standard error what the series will write. A world's fields
    // are read from its plan in plans (indexed by SnapshotWorld) when its time loop runs on one,
    // else from its cell objects.
    //
    // With resumeAfterStep k >= 0, the run goes on after step k of an earlier run of the case:
    // the existing snapshots.h5 is opened instead (a missing file, or one that is not that
    // request's, ends the run with one message), each series cut back to its frames at steps
    // up to k, and the frames after k are written as an uninterrupted run writes them.
    SnapshotRun(const SnapshotRequest& request, const SnapshotWorlds& worlds,
                const std::array<const ArrayPlan*, kSnapshotWorldCount>& plans,
                std::int64_t resumeAfterStep = kNewRun);
    ~SnapshotRun();
    SnapshotRun(const SnapshotRun&) = delete;
    // What the run of request allocates for its frames: the one buffer they pass through, of one
    // component of the largest box.
    static std::size_t bufferBytes(const SnapshotRequest& request);
    SnapshotRun& operator=(const SnapshotRun&) = delete;

    // After step `step` and its probe records: writes the frames due then. A step with none
    // costs one comparison.
    void afterStep(std::int64_t step) {
        if (step == next_) [[unlikely]]
            writeDue(step);
    }
    // The next step with a frame due; past every step when none is.
    std::int64_t nextFrameStep() const { return next_; }
    // The frames each series holds so far, in the order of the request (the same on every rank).
    const std::vector<std::int64_t>& framesWritten() const { return written_; }
    // Before a checkpoint: the snapshot file's descriptor once the frames written so far are with
    // the system, for it to write them to the disk; -1 without a file (or on ranks other than 0).
    int flushedDescriptor();
    // Closes the file and rewrites the index to list the frames written. Callable after any step
    // (a run stopped early leaves the frames written so far), once; a failure ends the run. A run
    // that ends by a fatal message does the same on its way out, the index only if it can.
    void finish();

private:
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    void writeDue(std::int64_t step);
    void updateNext();
    static void finishAtExit();

    std::vector<SnapshotSeries> series_;
    std::vector<FieldSampler> samplers_;
    std::vector<std::int64_t> written_;  // each series' frames written
    std::vector<std::int64_t> nextOf_;   // each series' next step with a frame, kNever after stop
    std::int64_t next_ = kNever;         // the earliest of them
    std::vector<double> buffer_;         // one component of the largest box
    std::unique_ptr<SnapshotWriter> writer_;
    std::unique_ptr<XdmfIndex> index_;
};
