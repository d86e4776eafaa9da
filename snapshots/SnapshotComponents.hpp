#pragma once

#include <array>
#include <cstdint>
#include <string>

// The six field components a snapshot can hold, in the order the files list them: their names,
// units and Yee offsets within a cell (in grid steps along x, y, z).
struct SnapshotComponent {
    const char* name;
    const char* units;
    std::array<double, 3> offset;
};

inline constexpr int kSnapshotComponentCount = 6;
inline constexpr std::array<SnapshotComponent, kSnapshotComponentCount> kSnapshotComponents{{
    {"Ex", "V/m", {0.5, 0.0, 0.0}},
    {"Ey", "V/m", {0.0, 0.5, 0.0}},
    {"Ez", "V/m", {0.0, 0.0, 0.5}},
    {"Hx", "A/m", {0.0, 0.5, 0.5}},
    {"Hy", "A/m", {0.5, 0.0, 0.5}},
    {"Hz", "A/m", {0.5, 0.5, 0.0}},
}};

// A set of components: bit k stands for kSnapshotComponents[k].
using ComponentSet = std::uint8_t;
inline bool holds(ComponentSet set, int k) { return (set >> k) & 1u; }

// The names of a set's components, space-separated, in the order above.
inline std::string componentNames(ComponentSet set) {
    std::string names;
    for (int k = 0; k < kSnapshotComponentCount; ++k)
        if (holds(set, k))
            names += (names.empty() ? "" : " ") + std::string(kSnapshotComponents[k].name);
    return names;
}
