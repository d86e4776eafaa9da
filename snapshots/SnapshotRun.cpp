/*
 * Sets up, feeds and closes the snapshot files of a run around its time loop. The constructor
 * works out how many frames each series already holds and the step of its next one, and opens the
 * writer and the index on rank 0 alone. During the loop only the earliest due step is compared,
 * and a match copies each due component through the one shared buffer to the writer. Finishing
 * closes the data file and then rewrites the index from the same frame counts, which an exit
 * handler also uses when the run ends early.
 */
#include "snapshots/SnapshotRun.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"
#include "engine/Ranks.hpp"
#include "snapshots/SnapshotWriter.hpp"
#include "snapshots/XdmfIndex.hpp"

namespace {

// The run whose files are open, for the handler that lists its frames in the index when a fatal
// message ends the run.
SnapshotRun* gOpenRun = nullptr;

// A series' frames at steps up to `step`.
std::int64_t framesUpTo(const SnapshotSeries& s, std::int64_t step) {
    if (step < s.start) return 0;
    // With start 10, every 5 and step 22, 12 / 5 + 1 gives 3 frames: steps 10, 15 and 20. The
    // minimum caps the count for steps past the last frame.
    return std::min(s.frames(), (step - s.start) / s.every + 1);
}

}  // namespace

SnapshotRun::SnapshotRun(const SnapshotRequest& request, const SnapshotWorlds& worlds,
                         const std::array<const ArrayPlan*, kSnapshotWorldCount>& plans,
                         std::int64_t resumeAfterStep) {
    // next_ keeps its default kNever here, so afterStep finds nothing due.
    if (!request.present) return;
    series_ = request.series;
    const bool resumes = resumeAfterStep != kNewRun;
    std::int64_t largest = 0, frames = 0, kept = 0;
    double bytes = 0.0;
    for (const SnapshotSeries& s : series_) {
        const ArrayPlan* plan = plans[static_cast<std::size_t>(s.world)];
        samplers_.emplace_back(worlds[s.world], plan);
        const std::int64_t keep = resumes ? framesUpTo(s, resumeAfterStep) : 0;
        written_.push_back(keep);
        // Frames are numbered from 0, so the count kept is also the number of the next frame to
        // write.
        nextOf_.push_back(keep < s.frames() ? s.stepOf(keep) : kNever);
        largest = std::max(largest, s.cells());
        frames += s.frames();
        kept += keep;
        // Multiplied as doubles, so a very large request cannot overflow an integer; the sum is
        // only printed.
        bytes += static_cast<double>(s.frames()) * static_cast<double>(s.cells()) *
                 s.componentCount() * sizeof(double);
    }
    updateNext();
    // Split among ranks, every rank fills its part of each frame and rank 0 alone writes.
    const bool writes = rankIndex() == 0;
    try {
        buffer_.resize(bufferBytes(request) / sizeof(double));
        if (writes) {
            // Holds the steps a while.
            writer_ = resumes ? std::make_unique<SnapshotWriter>(series_, worlds, written_)
                              : std::make_unique<SnapshotWriter>(series_, worlds);
            index_ = std::make_unique<XdmfIndex>(series_, worlds, *writer_);
        }
    } catch (const std::bad_alloc&) {
        fatal(
            "Not enough memory for the snapshots: a buffer of %.1f MB and the steps of %lld "
            "frames. Exiting...\n",
            static_cast<double>(largest) * sizeof(double) / 1e6, static_cast<long long>(frames));
    }
    if (!writes) return;
    index_->create(written_);
    // Set only once the index exists, because the exit handler rewrites it through this pointer.
    gOpenRun = this;
    // The static registers the handler once per process, however many runs are constructed.
    static const bool registered = std::atexit(finishAtExit) == 0;
    (void)registered;
    flushStandardOutput();  // keeps the order of the two streams on a terminal
    if (resumes)
        std::fprintf(stderr,
                     "Snapshots: %zu series, %lld frames, %.1f MB in %s, its %lld frames up to "
                     "step %lld kept.\n",
                     series_.size(), static_cast<long long>(frames), bytes / 1e6,
                     SnapshotWriter::kFileName, static_cast<long long>(kept),
                     static_cast<long long>(resumeAfterStep));
    else
        std::fprintf(stderr, "Snapshots: %zu series, %lld frames, %.1f MB to %s.\n", series_.size(),
                     static_cast<long long>(frames), bytes / 1e6, SnapshotWriter::kFileName);
}

std::size_t SnapshotRun::bufferBytes(const SnapshotRequest& request) {
    std::int64_t largest = 0;
    if (request.present)
        for (const SnapshotSeries& s : request.series) largest = std::max(largest, s.cells());
    return static_cast<std::size_t>(largest) * sizeof(double);
}

SnapshotRun::~SnapshotRun() {
    // Keeps the exit handler from following a pointer to a destroyed run, and leaves another run's
    // registration alone.
    if (gOpenRun == this) gOpenRun = nullptr;
}

void SnapshotRun::updateNext() {
    next_ = nextOf_.empty() ? kNever : *std::min_element(nextOf_.begin(), nextOf_.end());
}

void SnapshotRun::writeDue(std::int64_t step) {
    for (std::size_t i = 0; i < series_.size(); ++i) {
        if (nextOf_[i] != step) continue;
        const SnapshotSeries& s = series_[i];
        // Counted from the series' start, so a resumed run goes on with the same frame numbers.
        const std::int64_t frame = (step - s.start) / s.every;
        for (int k = 0; k < kSnapshotComponentCount; ++k) {
            if (!holds(s.components, k)) continue;
            samplers_[i].copy(k, s.first, s.last, buffer_.data());
            if (writer_) writer_->writeFrame(i, k, frame, buffer_.data());
        }
        // Comes after the loop over components, so a frame is counted only when all of them are
        // written.
        if (writer_) writer_->setFramesWritten(i, frame + 1);
        written_[i] = frame + 1;
        // With stop 20 and every 5, step 15 leads to 20 and step 20 to kNever. Subtracting from
        // stop avoids overflowing step + every.
        nextOf_[i] = step <= s.stop - s.every ? step + s.every : kNever;
    }
    updateNext();
}

int SnapshotRun::flushedDescriptor() { return writer_ ? writer_->flushedDescriptor() : -1; }

void SnapshotRun::finish() {
    next_ = kNever;
    if (!writer_) return;
    // gOpenRun is still set here, so if closing ends the run, the exit handler still updates the
    // index. It is cleared before the replacement below, whose failure is therefore not followed
    // by a second attempt.
    writer_->close();
    writer_.reset();
    gOpenRun = nullptr;
    const int error = index_->replace(written_);
    if (error != 0)
        fatal("Error writing snapshot file %s: %s. Exiting...\n", XdmfIndex::kFileName,
              std::strerror(error));
}

void SnapshotRun::finishAtExit() {
    // The snapshot file is closed by its own handler; nothing can be reported any more, the run
    // is ending with status 1 already. The index is replaced whole or not at all.
    SnapshotRun* run = gOpenRun;
    gOpenRun = nullptr;
    if (run != nullptr && run->index_) run->index_->replace(run->written_);
}
