#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "snapshots/SnapshotComponents.hpp"

class World3D;

// The worlds a series can sample, in the order of their names in a request.
enum class SnapshotWorld : int { layer, wire, antenna };
inline constexpr int kSnapshotWorldCount = 3;
const char* snapshotWorldName(SnapshotWorld world);

// One checked series of frames: which components of which cells of which world, after which
// steps. Every value lies inside its world and the run.
struct SnapshotSeries {
    std::string name;
    SnapshotWorld world = SnapshotWorld::layer;
    ComponentSet components = 0;
    std::array<std::int32_t, 3> first{}, last{};  // inclusive cell indices x, y, z
    std::int64_t every = 1, start = 1, stop = 1;  // frames after steps start, start + every, ...

    std::int64_t frames() const { return (stop - start) / every + 1; }
    std::int64_t stepOf(std::int64_t frame) const { return start + frame * every; }
    // The box's extent along axis a (0: x, 1: y, 2: z) and its cell count.
    std::int64_t extent(int a) const { return std::int64_t{last[a]} - first[a] + 1; }
    std::int64_t cells() const { return extent(0) * extent(1) * extent(2); }
    int componentCount() const;
};

// What a MAT-file asks for: present when it has the variable "snapshots" (which may hold no
// series), with the series in the order of its elements.
struct SnapshotRequest {
    bool present = false;
    std::vector<SnapshotSeries> series;
};

// The three built and aligned worlds, indexed by SnapshotWorld.
struct SnapshotWorlds {
    std::array<const World3D*, kSnapshotWorldCount> worlds;
    const World3D& operator[](SnapshotWorld w) const { return *worlds[static_cast<int>(w)]; }
};

// Reads the variable "snapshots" from the MAT-file at path and checks every element against the
// worlds and the run's length (the layer's source length). A refusal ends the run with one message
// naming the element, as does a request whose files (snapshots.h5, snapshots.xdmf) would be the
// case or another output of the run; otherwise nothing is printed and no file is created.
SnapshotRequest readSnapshotRequest(const char* path, const SnapshotWorlds& worlds);
