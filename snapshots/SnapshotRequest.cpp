// Reading the optional request "snapshots" and checking it against the worlds it samples.
#include "snapshots/SnapshotRequest.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "input/MatFile.hpp"
#include "input/MatOpening.hpp"
#include "snapshots/RequestElement.hpp"
#include "snapshots/SnapshotWriter.hpp"
#include "snapshots/XdmfIndex.hpp"
#include "world/OutputIdentity.hpp"
#include "world/World3D.hpp"
#include "world/WorldRoles.hpp"

namespace {

// Larger values of every mean one frame just as well; they are kept below the int64 range.
constexpr double kLargestEvery = 4611686018427387904.0;  // 2^62

constexpr RequestNaming kSnapshotNaming{"Snapshot", "snapshots", "snapshot"};

// Works in doubles until the checks are done. With length 1000 and every 300, start defaults to
// 300 and stop to 1000, so frames follow steps 300, 600 and 900.
void stepsOf(const RequestElement& e, std::int32_t length, SnapshotSeries& s) {
    const double every = e.wholeNumber("every", e.required("every"));
    // Also keeps the division in SnapshotSeries::frames away from zero.
    if (every < 1.0) e.refuse("every must be at least 1, not %s.", shown(every).c_str());
    const MatArrayView startField = e.given("start"), stopField = e.given("stop");
    const double start = startField ? e.wholeNumber("start", startField) : every;
    const double stop = stopField ? e.wholeNumber("stop", stopField) : length;
    if (start < 1.0) e.refuse("start must be at least 1, not %s.", shown(start).c_str());
    if (stop > length)
        e.refuse("stop %s is beyond the source length, %d.", shown(stop).c_str(), length);
    // Catches a stop below 1 too, since start is at least 1 by now. An every beyond the length
    // with no start ends here, and the message says that start came from every.
    if (start > stop)
        e.refuse("start %s%s is after stop %s%s.", shown(start).c_str(),
                 startField ? "" : " (every, by default)", shown(stop).c_str(),
                 stopField ? "" : " (the source length, by default)");
    // Only every needs a cap before the cast: start and stop already lie within 1..length.
    s.every = static_cast<std::int64_t>(std::min(every, kLargestEvery));
    s.start = static_cast<std::int64_t>(start);
    s.stop = static_cast<std::int64_t>(stop);
}

SnapshotSeries checkedSeries(RequestElement& e, const SnapshotWorlds& worlds,
                             std::vector<std::string>& names) {
    SnapshotSeries s;
    // Comes first so that later refusals show the user's name for the element. The name joins
    // names only afterwards, or it would be found as its own duplicate.
    e.takeName(names);
    names.push_back(e.name());
    s.name = e.name();
    s.world = e.world();
    s.components = e.components();
    e.region(worlds[s.world], s.world != SnapshotWorld::antenna, s.first, s.last);
    // The layer's source length bounds the steps whichever world the series samples.
    stepsOf(e, worlds[SnapshotWorld::layer].sourceLength, s);
    return s;
}

}  // namespace

// RequestElement::world compares the user's text with these strings, so changing a role changes
// what a request must say.
const char* snapshotWorldName(SnapshotWorld world) {
    switch (world) {
        case SnapshotWorld::layer:
            return kLayerWorld.role;
        case SnapshotWorld::wire:
            return kWireWorld.role;
        case SnapshotWorld::antenna:
            return kAntennaWorld.role;
    }
    return "";
}

int SnapshotSeries::componentCount() const {
    int n = 0;
    // holds gives a bool, added as 0 or 1: Ex with H makes 4.
    for (int k = 0; k < kSnapshotComponentCount; ++k) n += holds(components, k);
    return n;
}

SnapshotRequest readSnapshotRequest(const char* path, const SnapshotWorlds& worlds) {
    SnapshotRequest request;
    std::unique_ptr<MatFile> file = openForReading(path);
    const MatVariable variable = file->get("snapshots");
    if (variable) {
        // Set before the elements are read, so a variable with no elements still counts as a
        // request and claims both files below.
        request.present = true;
        // Shared by the calls for this variable, so each name is checked against those of the
        // elements before it.
        std::vector<std::string> names;
        forEachRequestElement(variable, kSnapshotNaming, [&](RequestElement& e) {
            request.series.push_back(checkedSeries(e, worlds, names));
        });
    }
    closeAfterReading(*file, path);
    // A request makes the two snapshot files: neither may be the case or another output.
    if (request.present) {
        claimOutputFile(SnapshotWriter::kFileName, path);
        claimOutputFile(XdmfIndex::kFileName, path);
    }
    return request;
}
