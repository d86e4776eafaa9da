#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "snapshots/SnapshotRequest.hpp"

class SnapshotWriter;

// "snapshots.xdmf" (XDMF 3), the index through which visualisation programs read snapshots.h5 as
// time series. Per series a temporal collection; per frame listed a spatial collection at the
// frame's step number (time values one apart, however short the time step); in it one uniform
// grid per component, a 3DCoRectMesh over the box's cells whose origin is shifted by the
// component's Yee offset, with the component as a node-centred attribute and its time in seconds
// as a grid-centred one. The values are read as raw little-endian doubles at their byte offset in
// snapshots.h5 (each dataset is one block of storage), the one form that both the Xdmf3 readers
// and the older XDMF reader take; a frame that lies past 4 GiB in the file, further than the
// Xdmf3 readers can seek, is read as a hyperslab of its dataset instead. It lists the first
// frames of each series that the file holds when it is written: none when a run creates the
// file, every frame written when the run ends.
class XdmfIndex {
public:
    static constexpr const char* kFileName = "snapshots.xdmf";

    // The writer's datasets give the byte offsets.
    XdmfIndex(const std::vector<SnapshotSeries>& series, const SnapshotWorlds& worlds,
              const SnapshotWriter& writer);

    // Writes the index in place, listing listed[s] frames of series s. A file that cannot be
    // created or written ends the run: "Cannot create snapshot file snapshots.xdmf: REASON." /
    // "Error writing snapshot file snapshots.xdmf: REASON."
    void create(const std::vector<std::int64_t>& listed) const;
    // Writes it beside the old one and renames it over that, so that a failure (a full disk)
    // leaves the old index whole. Returns 0, or the system's error number, the new file removed.
    int replace(const std::vector<std::int64_t>& listed) const;

private:
    struct Grid {
        SnapshotSeries series;
        double del[3];  // x, y, z
        double delT;
        std::array<std::uint64_t, 6> offsets;  // bytes, per held component
    };
    // Returns 0, or the system's error number of the first failure.
    int write(const char* path, const std::vector<std::int64_t>& listed, bool* opened) const;

    std::vector<Grid> grids_;
};
