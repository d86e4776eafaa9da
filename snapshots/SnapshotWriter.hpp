#pragma once

#include <cstdint>
#include <vector>

#include "snapshots/SnapshotRequest.hpp"

// The HDF5 file "snapshots.h5" of a run's series. It is made whole before the time loop: every
// group, its attributes, its steps, times and cell positions, one dataset per component of all
// the series' frames and a count of the frames written, "framesWritten", every dataset's storage
// taken at once (a sparse file of the whole size). From then on only raw values change: a frame's
// components are written and reach the file before the count that lists them, so after any kill
// of the program the file opens and its first framesWritten frames hold their values. A new file
// is made as "snapshots.h5.new" and renamed when whole.
//
// Any failure of the library ends the run: "Cannot create snapshot file snapshots.h5: REASON."
// when the file cannot be created, "Error writing snapshot file snapshots.h5: REASON." after. A
// run that ends by a fatal message once the file exists closes it on the way out.
class SnapshotWriter {
public:
    static constexpr const char* kFileName = "snapshots.h5";

    // Creates the file.
    SnapshotWriter(const std::vector<SnapshotSeries>& series, const SnapshotWorlds& worlds);
    // Opens the file of the same series that an earlier run of the case wrote and lists only the
    // first keep[s] frames of series s. A file that is not the series' ends the run: "The
    // snapshot file snapshots.h5 does not match the case's snapshot request: WHAT."
    SnapshotWriter(const std::vector<SnapshotSeries>& series, const SnapshotWorlds& worlds,
                   const std::vector<std::int64_t>& keep);
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    // Frame `frame` of component k (0..5) of series s, from the box's values, x fastest.
    void writeFrame(std::size_t s, int k, std::int64_t frame, const double* values);
    // Lists the first `frames` frames of series s, after their values reached the file.
    void setFramesWritten(std::size_t s, std::int64_t frames);
    // Where the values of component k (0..5) of series s begin in the file, in bytes: the
    // dataset's one block of storage, frames one after another, little-endian doubles.
    std::uint64_t byteOffset(std::size_t s, int k) const;
    // Hands the library's buffers to the system and returns the file's descriptor, for the system
    // to write it to the disk (before a checkpoint that counts on its frames).
    int flushedDescriptor();
    // Closes every dataset and the file.
    void close();

private:
    using Id = std::int64_t;  // the library's hid_t
    struct SeriesIds {
        Id datasets[6] = {-1, -1, -1, -1, -1, -1};
        Id count = -1;        // framesWritten
        Id frameSpace = -1;   // the dataset's space, its selection set per frame
        Id memorySpace = -1;  // one frame
    };
    void createSeries(const SnapshotSeries& s, const World3D& world, SeriesIds& ids);
    void openSeries(const SnapshotSeries& s, const World3D& world, std::int64_t keep,
                    SeriesIds& ids);
    void watchForExit();

    Id file_ = -1;
    std::vector<SeriesIds> ids_;
};
