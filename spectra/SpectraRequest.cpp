// Reading the optional request "spectra" and checking it against the worlds it transforms.
#include "spectra/SpectraRequest.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "input/MatFile.hpp"
#include "input/MatOpening.hpp"
#include "snapshots/RequestElement.hpp"
#include "world/OutputIdentity.hpp"
#include "world/World3D.hpp"

namespace {

constexpr RequestNaming kSpectraNaming{"Spectrum", "spectra", "spectrum"};
constexpr const char* kSpectraFile = "spectra.h5";
constexpr const char* kSpectraIndexFile = "spectra.xdmf";

SpectrumKind kindOf(const RequestElement& e) {
    const std::string kind = e.text("kind", e.required("kind"));
    if (kind == "fields") return SpectrumKind::fields;
    if (kind == "flux") return SpectrumKind::flux;
    e.refuse("kind \"%s\" is not fields or flux.", shown(kind).c_str());
}

// At least one, each a finite number of hertz from 0 up to, not including, the highest frequency
// the world's time step samples; kept in the order given.
void frequenciesOf(const RequestElement& e, const World3D& w, SpectrumRequest& s) {
    const MatArrayView value = e.required("frequencies");
    const std::size_t n = e.reals("frequencies", value);
    s.frequencies.resize(n);
    value.copyReals(s.frequencies.data(), n);
    const double highest = 1.0 / (2.0 * w.delT);
    for (std::size_t k = 0; k < n; ++k) {
        const double f = s.frequencies[k];
        if (!std::isfinite(f))
            e.refuse("frequency %zu is %s, not a finite number.", k + 1, shown(f).c_str());
        if (f < 0.0) e.refuse("frequency %zu, %s Hz, is below 0.", k + 1, shown(f).c_str());
        if (!(f < highest))
            e.refuse(
                "frequency %zu, %s Hz, is not below 1/(2 delT) = %s Hz, the highest frequency "
                "the time step samples.",
                k + 1, shown(f).c_str(), shown(highest).c_str());
    }
}

// The plane through the E nodes of the cells at index along its axis, and the rectangle of it
// that first and last give (the whole plane without them). The plane's H is the mean of the
// cells on both sides, so index 0 has no plane below it.
void fluxPlaneOf(const RequestElement& e, const World3D& w, bool planeWorld, SpectrumRequest& s) {
    if (e.given("components"))
        e.refuse("a flux request takes no components: it uses the plane's in-plane E and H.");
    const int axis = e.planeAxis(e.required("plane"));
    const char name = kRequestAxes[axis];
    if (planeWorld && axis == 1)
        e.refuse("a flux plane in a 2-D world (y = 0 only) is an x or a z plane, not y.");
    const MatArrayView index = e.given("index");
    if (!index) e.refuse("plane %c has no index.", name);
    const std::int32_t at =
        e.cellIndex("plane", axis, e.wholeNumber("index", index), w, planeWorld);
    if (at < 1)
        e.refuse(
            "a flux plane lies at %c = 1 or above, not %c = 0: it takes its H from the cells "
            "on both sides of it.",
            name, name);

    const MatArrayView from = e.given("first"), to = e.given("last");
    if (from && !to) e.refuse("field first is given without last.");
    if (to && !from) e.refuse("field last is given without first.");
    for (int a = 0; a < 3; ++a) s.first[a] = 0, s.last[a] = worldExtent(w, a) - 1;
    s.first[axis] = s.last[axis] = at;
    if (from) {
        const std::array<double, 3> lo = e.wholeTriple("first", from);
        const std::array<double, 3> hi = e.wholeTriple("last", to);
        if (lo[axis] != at)
            e.refuse("first %c = %s does not lie on the plane %c = %d.", name,
                     shown(lo[axis]).c_str(), name, at);
        if (hi[axis] != at)
            e.refuse("last %c = %s does not lie on the plane %c = %d.", name,
                     shown(hi[axis]).c_str(), name, at);
        for (int a = 0; a < 3; ++a) {
            if (a == axis) continue;
            s.first[a] = e.cellIndex("first", a, lo[a], w, planeWorld);
            s.last[a] = e.cellIndex("last", a, hi[a], w, planeWorld);
            if (s.first[a] > s.last[a])
                e.refuse("first %c = %d is after last %c = %d.", kRequestAxes[a], s.first[a],
                         kRequestAxes[a], s.last[a]);
        }
    }
    s.normal = axis;
    // The two tangential E components and the two tangential H components.
    s.components = 0;
    for (int k = 0; k < 3; ++k)
        if (k != axis) s.components |= static_cast<ComponentSet>((1u << k) | (1u << (k + 3)));
}

SpectrumRequest checkedSpectrum(RequestElement& e, const SnapshotWorlds& worlds,
                                std::vector<std::string>& names) {
    SpectrumRequest s;
    e.takeName(names);
    names.push_back(e.name());
    s.name = e.name();
    s.kind = kindOf(e);
    s.world = e.world();
    const World3D& w = worlds[s.world];
    const bool planeWorld = s.world != SnapshotWorld::antenna;
    frequenciesOf(e, w, s);
    if (s.kind == SpectrumKind::fields) {
        s.components = e.components();
        e.region(w, planeWorld, s.first, s.last);
    } else {
        fluxPlaneOf(e, w, planeWorld, s);
    }
    return s;
}

}  // namespace

int SpectrumRequest::componentCount() const {
    int n = 0;
    for (int k = 0; k < kSnapshotComponentCount; ++k) n += holds(components, k);
    return n;
}

SpectraRequest readSpectraRequest(const char* path, const SnapshotWorlds& worlds) {
    SpectraRequest request;
    std::unique_ptr<MatFile> file = openForReading(path);
    const MatVariable variable = file->get("spectra");
    if (variable) {
        request.present = true;
        std::vector<std::string> names;
        forEachRequestElement(variable, kSpectraNaming, [&](RequestElement& e) {
            request.spectra.push_back(checkedSpectrum(e, worlds, names));
        });
    }
    closeAfterReading(*file, path);
    // A request makes the two spectrum files: neither may be the case or another output.
    if (request.present) {
        claimOutputFile(kSpectraFile, path);
        claimOutputFile(kSpectraIndexFile, path);
    }
    return request;
}
