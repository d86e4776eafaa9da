#include "snapshots/SnapshotRun.hpp"

#include <algorithm>
#include <cstdio>
#include <new>

#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"
#include "parallel/Ranks.hpp"
#include "snapshots/SnapshotWriter.hpp"
#include "snapshots/XdmfIndex.hpp"

SnapshotRun::SnapshotRun(const SnapshotRequest& request, const SnapshotWorlds& worlds,
                         const ArrayPlan* antennaPlan) {
    if (!request.present) return;
    series_ = request.series;
    std::int64_t largest = 0, frames = 0;
    double bytes = 0.0;
    for (const SnapshotSeries& s : series_) {
        const ArrayPlan* plan = s.world == SnapshotWorld::antenna ? antennaPlan : nullptr;
        samplers_.emplace_back(worlds[s.world], plan);
        nextOf_.push_back(s.start);
        largest = std::max(largest, s.cells());
        frames += s.frames();
        bytes += static_cast<double>(s.frames()) * static_cast<double>(s.cells()) *
                 s.componentCount() * sizeof(double);
    }
    // Split among ranks, every rank fills its part of each frame and rank 0 alone writes.
    const bool writes = rankIndex() == 0;
    try {
        buffer_.resize(static_cast<std::size_t>(largest));
        if (writes)
            writer_ = std::make_unique<SnapshotWriter>(series_, worlds);  // holds the steps a while
    } catch (const std::bad_alloc&) {
        fatal(
            "Not enough memory for the snapshots: a buffer of %.1f MB and the steps of %lld "
            "frames. Exiting...\n",
            static_cast<double>(largest) * sizeof(double) / 1e6, static_cast<long long>(frames));
    }
    next_ = nextOf_.empty() ? kNever : *std::min_element(nextOf_.begin(), nextOf_.end());
    if (!writes) return;
    writeXdmfIndex(series_, worlds);
    next_ = nextOf_.empty() ? kNever : *std::min_element(nextOf_.begin(), nextOf_.end());
    flushStandardOutput();  // keeps the order of the two streams on a terminal
    std::fprintf(stderr, "Snapshots: %zu series, %lld frames, %.1f MB to %s.\n", series_.size(),
                 static_cast<long long>(frames), bytes / 1e6, SnapshotWriter::kFileName);
}

SnapshotRun::~SnapshotRun() = default;

void SnapshotRun::writeDue(std::int64_t step) {
    for (std::size_t i = 0; i < series_.size(); ++i) {
        if (nextOf_[i] != step) continue;
        const SnapshotSeries& s = series_[i];
        const std::int64_t frame = (step - s.start) / s.every;
        for (int k = 0; k < kSnapshotComponentCount; ++k) {
            if (!holds(s.components, k)) continue;
            samplers_[i].copy(k, s.first, s.last, buffer_.data());
            if (writer_) writer_->writeFrame(i, k, frame, buffer_.data());
        }
        nextOf_[i] = step <= s.stop - s.every ? step + s.every : kNever;
    }
    next_ = *std::min_element(nextOf_.begin(), nextOf_.end());
}

void SnapshotRun::finish() {
    if (writer_) writer_->close();
}
