#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "snapshots/SnapshotComponents.hpp"
#include "snapshots/SnapshotRequest.hpp"

// What a spectrum accumulates: the transform of field components over a box of cells, or the net
// power flow through a plane.
enum class SpectrumKind : int { fields, flux };

// One checked spectrum request. Every value lies inside its world and below the time step's
// highest frequency.
struct SpectrumRequest {
    std::string name;
    SpectrumKind kind = SpectrumKind::fields;
    SnapshotWorld world = SnapshotWorld::layer;
    // fields: the components transformed. flux: the tangential components the plane needs (set
    // by the reader, in-plane E and H).
    ComponentSet components = 0;
    // fields: the box (inclusive, x, y, z). flux: the rectangle on the plane, first[normal] ==
    // last[normal] == index.
    std::array<std::int32_t, 3> first{}, last{};
    int normal = -1;  // flux: the plane's axis, 0..2 (x, y, z); the flow counts towards +axis
    std::vector<double> frequencies;  // Hz, in the order given

    std::int64_t extent(int a) const { return std::int64_t{last[a]} - first[a] + 1; }
    std::int64_t cells() const { return extent(0) * extent(1) * extent(2); }
    int componentCount() const;
};

// What a MAT-file asks for: present when it has the variable "spectra" (which may hold no
// request), with the requests in the order of its elements.
struct SpectraRequest {
    bool present = false;
    std::vector<SpectrumRequest> spectra;
};

// Reads the variable "spectra" from the MAT-file at path and checks every element against the
// worlds (the same three worlds as the snapshots'). A refusal ends the run with one message naming
// the element, as does a request whose file (spectra.h5, spectra.xdmf) would be the case or
// another output of the run; otherwise nothing is printed and no file is created.
SpectraRequest readSpectraRequest(const char* path, const SnapshotWorlds& worlds);
