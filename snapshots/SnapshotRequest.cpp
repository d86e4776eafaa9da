// Reading the optional request "snapshots" and checking it against the worlds it samples.
#include "snapshots/SnapshotRequest.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "common/Fatal.hpp"
#include "input/MatFile.hpp"
#include "input/MatOpening.hpp"
#include "snapshots/SnapshotWriter.hpp"
#include "snapshots/XdmfIndex.hpp"
#include "world/OutputIdentity.hpp"
#include "world/World3D.hpp"
#include "world/WorldRoles.hpp"

namespace {

constexpr char kAxes[3] = {'x', 'y', 'z'};
// Larger values of every mean one frame just as well; they are kept below the int64 range.
constexpr double kLargestEvery = 4611686018427387904.0;  // 2^62

// User text in a message: printable ASCII as it is, anything else as '?', cut after 40
// characters, so that the message stays one readable line.
std::string shown(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && out.size() < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // the rest of a UTF-8 character already shown as '?'
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out.size() < text.size() && out.size() == 40 ? out + "..." : out;
}

// A number in a message: whole numbers in full, others to 15 significant digits.
std::string shown(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

bool isWhole(double value) { return std::isfinite(value) && value == std::trunc(value); }

bool isSeriesName(const std::string& name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 || !(std::isalnum(u) || c == '_')) return false;
    }
    return true;
}

// One element of the request: its fields, read as the rules need them, and the refusals that
// name it.
class Element {
public:
    // Element `element` of the struct (array) structs, the position-th of the request.
    Element(MatArrayView structs, std::size_t element, std::size_t position)
        : structs_(structs),
          element_(element),
          position_(position),
          name_("snapshot" + std::to_string(position)) {}

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    [[noreturn]] void refuse(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        char reason[512];
        std::vsnprintf(reason, sizeof reason, format, args);
        va_end(args);
        fatal("Snapshot %zu (%s) of snapshots: %s Exiting...\n", position_, name_.c_str(), reason);
    }

    // The field's value; an empty view when the element has no such field or an empty array
    // there (what a struct array holds in the elements that leave a field unset).
    MatArrayView given(const char* field) const {
        const MatArrayView value = structs_.field(MatFieldName(field), element_);
        std::size_t n = 0;
        if (!value || !value.count(n) || n == 0) return MatArrayView();
        return value;
    }
    MatArrayView required(const char* field) const {
        const MatArrayView value = given(field);
        if (!value) refuse("field %s is missing.", field);
        return value;
    }

    std::string text(const char* field, MatArrayView value) const {
        if (value.kind() != ArrayKind::text)
            refuse("field %s holds %s, not text.", field, describeKind(value.kind()));
        std::size_t chars = 0;
        value.count(chars);
        std::string out(4 * chars + 1, '\0');
        out.resize(value.text(out.data(), chars));
        return out;
    }

    // A field of one real number that must be whole; what it counts is checked by the caller.
    double wholeNumber(const char* field, MatArrayView value) const {
        const std::size_t n = reals(field, value);
        if (n != 1) refuse("field %s holds %zu numbers, not one.", field, n);
        const double v = value.firstReal();
        if (!isWhole(v)) refuse("%s must be a whole number, not %s.", field, shown(v).c_str());
        return v;
    }

    // A field of three whole numbers, x, y, z.
    std::array<double, 3> wholeTriple(const char* field, MatArrayView value) const {
        const std::size_t n = reals(field, value);
        if (n != 3) refuse("field %s holds %zu numbers, not 3 (x, y, z).", field, n);
        std::array<double, 3> v{};
        value.copyReals(v.data(), 3);
        for (int a = 0; a < 3; ++a)
            if (!isWhole(v[a]))
                refuse("%s %c must be a whole number, not %s.", field, kAxes[a],
                       shown(v[a]).c_str());
        return v;
    }

private:
    std::size_t reals(const char* field, MatArrayView value) const {
        if (value.kind() != ArrayKind::numeric)
            refuse("field %s holds %s, not real numbers.", field, describeKind(value.kind()));
        std::size_t n = 0;
        value.count(n);
        return n;
    }

    MatArrayView structs_;
    std::size_t element_;
    std::size_t position_;
    std::string name_;
};

SnapshotWorld worldOf(const Element& e) {
    const std::string world = e.text("world", e.required("world"));
    for (int w = 0; w < kSnapshotWorldCount; ++w)
        if (world == snapshotWorldName(static_cast<SnapshotWorld>(w)))
            return static_cast<SnapshotWorld>(w);
    e.refuse("world \"%s\" is not layer, wire or antenna.", shown(world).c_str());
}

// Names separated by spaces and/or commas; E stands for Ex Ey Ez and H for Hx Hy Hz.
ComponentSet componentsOf(const Element& e) {
    const std::string text = e.text("components", e.required("components"));
    ComponentSet set = 0;
    for (std::size_t at = text.find_first_not_of(" ,"); at != std::string::npos;
         at = text.find_first_not_of(" ,", at)) {
        const std::size_t end = std::min(text.find_first_of(" ,", at), text.size());
        const std::string token = text.substr(at, end - at);
        at = end;
        ComponentSet adds = token == "E" ? 0b000111 : token == "H" ? 0b111000 : 0;
        for (int k = 0; k < kSnapshotComponentCount; ++k)
            if (token == kSnapshotComponents[k].name) adds = static_cast<ComponentSet>(1u << k);
        if (adds == 0)
            e.refuse("components \"%s\": %s is not one of Ex Ey Ez Hx Hy Hz, E or H.",
                     shown(text).c_str(), shown(token).c_str());
        if ((set & adds) != 0) {
            int twice = 0;
            while (!holds(set & adds, twice)) ++twice;
            e.refuse("components \"%s\" names %s twice.", shown(text).c_str(),
                     kSnapshotComponents[twice].name);
        }
        set |= adds;
    }
    if (set == 0) e.refuse("components \"%s\" names no component.", shown(text).c_str());
    return set;
}

std::int32_t extentOf(const World3D& w, int axis) {
    return axis == 0 ? w.NX : axis == 1 ? w.NY : w.NZ;
}

// A cell index along axis, inside the world.
std::int32_t cellIndex(const Element& e, const char* what, int axis, double value, const World3D& w,
                       bool planeWorld) {
    const std::int32_t extent = extentOf(w, axis);
    if (!(value >= 0.0 && value < static_cast<double>(extent)))
        e.refuse("%s %c = %s is outside the world's %c = 0 .. %d%s.", what, kAxes[axis],
                 shown(value).c_str(), kAxes[axis], extent - 1,
                 planeWorld && axis == 1 ? " (a 2-D world has y = 0 only)" : "");
    return static_cast<std::int32_t>(value);
}

// The box: a plane with its index, first and last, or neither (the whole world).
void regionOf(const Element& e, const World3D& w, bool planeWorld, SnapshotSeries& s) {
    const MatArrayView plane = e.given("plane"), index = e.given("index");
    const MatArrayView first = e.given("first"), last = e.given("last");
    if (plane && (first || last))
        e.refuse("gives both a plane and a box (first, last); give one of them.");
    if (index && !plane) e.refuse("field index is given without plane.");
    if (first && !last) e.refuse("field first is given without last.");
    if (last && !first) e.refuse("field last is given without first.");
    for (int a = 0; a < 3; ++a) s.first[a] = 0, s.last[a] = extentOf(w, a) - 1;
    if (plane) {
        const std::string axisName = e.text("plane", plane);
        int axis = 0;
        while (axis < 3 && axisName != std::string(1, kAxes[axis])) ++axis;
        if (axis == 3) e.refuse("plane \"%s\" is not x, y or z.", shown(axisName).c_str());
        if (!index) e.refuse("plane %c has no index.", kAxes[axis]);
        const double at = e.wholeNumber("index", index);
        s.first[axis] = s.last[axis] = cellIndex(e, "plane", axis, at, w, planeWorld);
    } else if (first) {
        const std::array<double, 3> from = e.wholeTriple("first", first);
        const std::array<double, 3> to = e.wholeTriple("last", last);
        for (int a = 0; a < 3; ++a) {
            s.first[a] = cellIndex(e, "first", a, from[a], w, planeWorld);
            s.last[a] = cellIndex(e, "last", a, to[a], w, planeWorld);
            if (s.first[a] > s.last[a])
                e.refuse("first %c = %d is after last %c = %d.", kAxes[a], s.first[a], kAxes[a],
                         s.last[a]);
        }
    }
}

void stepsOf(const Element& e, std::int32_t length, SnapshotSeries& s) {
    const double every = e.wholeNumber("every", e.required("every"));
    if (every < 1.0) e.refuse("every must be at least 1, not %s.", shown(every).c_str());
    const MatArrayView startField = e.given("start"), stopField = e.given("stop");
    const double start = startField ? e.wholeNumber("start", startField) : every;
    const double stop = stopField ? e.wholeNumber("stop", stopField) : length;
    if (start < 1.0) e.refuse("start must be at least 1, not %s.", shown(start).c_str());
    if (stop > length)
        e.refuse("stop %s is beyond the source length, %d.", shown(stop).c_str(), length);
    if (start > stop)
        e.refuse("start %s%s is after stop %s%s.", shown(start).c_str(),
                 startField ? "" : " (every, by default)", shown(stop).c_str(),
                 stopField ? "" : " (the source length, by default)");
    s.every = static_cast<std::int64_t>(std::min(every, kLargestEvery));
    s.start = static_cast<std::int64_t>(start);
    s.stop = static_cast<std::int64_t>(stop);
}

SnapshotSeries checkedSeries(Element& e, const SnapshotWorlds& worlds,
                             const std::vector<SnapshotSeries>& before) {
    SnapshotSeries s;
    if (const MatArrayView name = e.given("name")) {
        std::string text = e.text("name", name);
        if (!isSeriesName(text))
            e.refuse("name \"%s\" must be letters, digits and underscores, starting with a letter.",
                     shown(text).c_str());
        e.setName(std::move(text));
    }
    for (std::size_t k = 0; k < before.size(); ++k)
        if (before[k].name == e.name()) e.refuse("snapshot %zu has the same name.", k + 1);
    s.name = e.name();
    s.world = worldOf(e);
    s.components = componentsOf(e);
    const World3D& w = worlds[s.world];
    regionOf(e, w, s.world != SnapshotWorld::antenna, s);
    stepsOf(e, worlds[SnapshotWorld::layer].sourceLength, s);
    return s;
}

}  // namespace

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
    for (int k = 0; k < kSnapshotComponentCount; ++k) n += holds(components, k);
    return n;
}

SnapshotRequest readSnapshotRequest(const char* path, const SnapshotWorlds& worlds) {
    SnapshotRequest request;
    std::unique_ptr<MatFile> file = openForReading(path);
    const MatVariable variable = file->get("snapshots");
    if (variable) {
        request.present = true;
        const MatArrayView array = variable.array();
        const ArrayKind kind = array.kind();
        if (kind == ArrayKind::structure) {
            std::size_t n = 0;
            array.count(n);
            for (std::size_t j = 0; j < n; ++j) {
                Element e(array, j, j + 1);
                request.series.push_back(checkedSeries(e, worlds, request.series));
            }
        } else if (kind == ArrayKind::cell) {
            variable.forEachCellElement([&](std::size_t j, MatArrayView element) {
                Element e(element, 0, j + 1);
                if (!element || element.kind() != ArrayKind::structure)
                    e.refuse("the element holds %s, not a struct.",
                             element ? describeKind(element.kind()) : "nothing");
                std::size_t n = 0;
                element.count(n);
                if (n != 1) e.refuse("the element is a struct array of %zu, not one struct.", n);
                request.series.push_back(checkedSeries(e, worlds, request.series));
            });
        } else {
            fatal(
                "Variable snapshots holds %s, not a struct array or a cell array of structs. "
                "Exiting...\n",
                describeKind(kind));
        }
    }
    closeAfterReading(*file, path);
    // A request makes the two snapshot files: neither may be the case or another output.
    if (request.present) {
        claimOutputFile(SnapshotWriter::kFileName, path);
        claimOutputFile(XdmfIndex::kFileName, path);
    }
    return request;
}
