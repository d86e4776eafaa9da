#pragma once

#include <vector>

#include "snapshots/SnapshotRequest.hpp"

inline constexpr const char* kXdmfIndexFileName = "snapshots.xdmf";

// Writes "snapshots.xdmf" (XDMF 3), the index through which visualisation programs read
// snapshots.h5 as time series: per series a temporal collection of one uniform grid per frame,
// its cells as a 3DCoRectMesh, each component a node-centred attribute that is a hyperslab of its
// dataset. A file that cannot be created or written ends the run: "Cannot create snapshot file
// snapshots.xdmf: REASON." / "Error writing snapshot file snapshots.xdmf: REASON."
void writeXdmfIndex(const std::vector<SnapshotSeries>& series, const SnapshotWorlds& worlds);
