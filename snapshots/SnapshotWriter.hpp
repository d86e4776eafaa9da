#pragma once

#include <cstdint>
#include <vector>

#include "snapshots/SnapshotRequest.hpp"

// The HDF5 file "snapshots.h5" of a run's series: made whole before the time loop (every group,
// its attributes, its steps, times and cell positions, and one fixed-size dataset per component,
// chunked by frame), then written one frame and component at a time. Any failure of the library
// ends the run: "Cannot create snapshot file snapshots.h5: REASON." when the file cannot be
// created, "Error writing snapshot file snapshots.h5: REASON." after. A run that ends by a fatal
// message once the file exists closes it on the way out, so the frames written so far stay
// readable.
class SnapshotWriter {
public:
    static constexpr const char* kFileName = "snapshots.h5";

    SnapshotWriter(const std::vector<SnapshotSeries>& series, const SnapshotWorlds& worlds);
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    // Frame `frame` of component k (0..5) of series s, from the box's values, x fastest.
    void writeFrame(std::size_t s, int k, std::int64_t frame, const double* values);
    // Closes every dataset and the file, which writes what the library still holds.
    void close();

private:
    using Id = std::int64_t;  // the library's hid_t
    struct SeriesIds {
        Id datasets[6] = {-1, -1, -1, -1, -1, -1};
        Id frameSpace = -1;   // the dataset's space, its selection set per frame
        Id memorySpace = -1;  // one frame
    };
    void createSeries(const SnapshotSeries& s, const World3D& world, SeriesIds& ids);

    Id file_ = -1;
    std::vector<SeriesIds> ids_;
};
