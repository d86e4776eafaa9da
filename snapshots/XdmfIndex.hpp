#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snapshots/SnapshotRequest.hpp"

// "snapshots.xdmf" (XDMF 3), the index through which visualisation programs read snapshots.h5 as
// time series: per series a temporal collection of one uniform grid per frame listed, its cells as
// a 3DCoRectMesh, each component a node-centred attribute that is a hyperslab of its dataset. It
// lists the first frames of each series that the file holds when it is written: none when a run
// creates the file, every frame written when the run ends.
class XdmfIndex {
public:
    static constexpr const char* kFileName = "snapshots.xdmf";

    XdmfIndex(const std::vector<SnapshotSeries>& series, const SnapshotWorlds& worlds);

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
    };
    // Returns 0, or the system's error number of the first failure.
    int write(const char* path, const std::vector<std::int64_t>& listed, bool* opened) const;

    std::vector<Grid> grids_;
};
