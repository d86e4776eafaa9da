// The elements of a request variable and the rules their fields share.
#include "snapshots/RequestElement.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "common/Fatal.hpp"
#include "world/World3D.hpp"

std::string shown(const std::string& text) {
    std::string out;
    // Stops at 40 characters of output, not of input, since one character may take several bytes.
    // ASCII text of 40 characters comes back unchanged; with 41, the first 40 are followed by
    // "...".
    for (std::size_t i = 0; i < text.size() && out.size() < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // the rest of a UTF-8 character already shown as '?'
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out.size() < text.size() && out.size() == 40 ? out + "..." : out;
}

std::string shown(double value) {
    char buffer[32];
    // Fifteen digits show 0.1 as 0.1 rather than 0.10000000000000001, and the longest result, with
    // sign and exponent, fits the buffer.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

// Infinity equals its own truncation, so it needs the finiteness test to be turned away.
bool isWhole(double value) { return std::isfinite(value) && value == std::trunc(value); }

bool isRequestName(const std::string& name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The loop starts again at the first character, so a byte from 0x80 up is refused there
        // too, even if the locale counts it as a letter.
        if (u >= 0x80 || !(std::isalnum(u) || c == '_')) return false;
    }
    return true;
}

std::int32_t worldExtent(const World3D& w, int axis) {
    return axis == 0 ? w.NX : axis == 1 ? w.NY : w.NZ;
}

// element is the 0-based index into structs, position the 1-based number shown to the user. They
// differ by more than one for a cell array, where element stays 0. The default name comes from
// position, such as snapshot3 for the third.
RequestElement::RequestElement(const RequestNaming& naming, MatArrayView structs,
                               std::size_t element, std::size_t position)
    : naming_(naming),
      structs_(structs),
      element_(element),
      position_(position),
      name_(naming.stem + std::to_string(position)) {}

void RequestElement::takeName(const std::vector<std::string>& before) {
    if (const MatArrayView name = given("name")) {
        std::string text = this->text("name", name);
        if (!isRequestName(text))
            refuse("name \"%s\" must be letters, digits and underscores, starting with a letter.",
                   shown(text).c_str());
        // Set only after the check, so the refusal of a malformed name still shows the default
        // one.
        name_ = std::move(text);
    }
    // Default names are compared as well: if element 1 calls itself snapshot2, an unnamed element
    // 2 is refused. The index in before plus one is the earlier element's position, so before must
    // hold one name per earlier element.
    for (std::size_t k = 0; k < before.size(); ++k)
        if (before[k] == name_) refuse("%s %zu has the same name.", naming_.stem, k + 1);
}

// Formats the reason first, cut to 511 characters, then puts it into the sentence that names the
// element. Callers rely on it not returning: the code after a refusal takes the checked condition
// as met.
void RequestElement::refuse(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    char reason[512];
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    fatal("%s %zu (%s) of %s: %s Exiting...\n", naming_.title, position_, name_.c_str(),
          naming_.variable, reason);
}

MatArrayView RequestElement::given(const char* field) const {
    const MatArrayView value = structs_.field(MatFieldName(field), element_);
    std::size_t n = 0;
    // A count that can't be had is treated like an empty field. Values that come from here
    // therefore have a count of at least 1, which is why text and reals don't test count's result.
    if (!value || !value.count(n) || n == 0) return MatArrayView();
    return value;
}

MatArrayView RequestElement::required(const char* field) const {
    const MatArrayView value = given(field);
    if (!value) refuse("field %s is missing.", field);
    return value;
}

std::string RequestElement::text(const char* field, MatArrayView value) const {
    if (value.kind() != ArrayKind::text)
        refuse("field %s holds %s, not text.", field, describeKind(value.kind()));
    std::size_t chars = 0;
    value.count(chars);
    // Room for four bytes per character, the longest UTF-8 form, and one more: 3 characters get 13
    // bytes. The length that text returns then trims the string.
    std::string out(4 * chars + 1, '\0');
    out.resize(value.text(out.data(), chars));
    return out;
}

std::size_t RequestElement::reals(const char* field, MatArrayView value) const {
    if (value.kind() != ArrayKind::numeric)
        refuse("field %s holds %s, not real numbers.", field, describeKind(value.kind()));
    std::size_t n = 0;
    value.count(n);
    return n;
}

// The result stays a double so that callers can check its range before converting: 1e300 is whole
// but fits no integer type used here.
double RequestElement::wholeNumber(const char* field, MatArrayView value) const {
    const std::size_t n = reals(field, value);
    if (n != 1) refuse("field %s holds %zu numbers, not one.", field, n);
    const double v = value.firstReal();
    if (!isWhole(v)) refuse("%s must be a whole number, not %s.", field, shown(v).c_str());
    return v;
}

std::array<double, 3> RequestElement::wholeTriple(const char* field, MatArrayView value) const {
    const std::size_t n = reals(field, value);
    // Checked before the copy below, which fills an array of exactly three.
    if (n != 3) refuse("field %s holds %zu numbers, not 3 (x, y, z).", field, n);
    std::array<double, 3> v{};
    value.copyReals(v.data(), 3);
    for (int a = 0; a < 3; ++a)
        if (!isWhole(v[a]))
            refuse("%s %c must be a whole number, not %s.", field, kRequestAxes[a],
                   shown(v[a]).c_str());
    return v;
}

SnapshotWorld RequestElement::world() const {
    const std::string world = text("world", required("world"));
    // Relies on the enumerators running from 0 without gaps. The match is exact, so "Layer" is
    // refused.
    for (int w = 0; w < kSnapshotWorldCount; ++w)
        if (world == snapshotWorldName(static_cast<SnapshotWorld>(w)))
            return static_cast<SnapshotWorld>(w);
    refuse("world \"%s\" is not layer, wire or antenna.", shown(world).c_str());
}

ComponentSet RequestElement::components() const {
    const std::string text = this->text("components", required("components"));
    ComponentSet set = 0;
    // Walks the tokens between runs of spaces and commas, collecting bits. "Ex, H" adds 0b000001
    // and then 0b111000, giving 0b111001.
    for (std::size_t at = text.find_first_not_of(" ,"); at != std::string::npos;
         at = text.find_first_not_of(" ,", at)) {
        // The last token has no separator after it; the search then gives npos, which min turns
        // into the text's end.
        const std::size_t end = std::min(text.find_first_of(" ,", at), text.size());
        const std::string token = text.substr(at, end - at);
        at = end;
        // The masks follow the order of kSnapshotComponents: bits 0 to 2 are the E components, 3
        // to 5 the H ones.
        ComponentSet adds = token == "E" ? 0b000111 : token == "H" ? 0b111000 : 0;
        for (int k = 0; k < kSnapshotComponentCount; ++k)
            if (token == kSnapshotComponents[k].name) adds = static_cast<ComponentSet>(1u << k);
        if (adds == 0)
            refuse("components \"%s\": %s is not one of Ex Ey Ez Hx Hy Hz, E or H.",
                   shown(text).c_str(), shown(token).c_str());
        if ((set & adds) != 0) {
            // Finds the lowest component named before and again now. For "Ez E" the overlap is
            // 0b000100, so the message names Ez. The loop ends because the overlap isn't zero.
            int twice = 0;
            while (!holds(set & adds, twice)) ++twice;
            refuse("components \"%s\" names %s twice.", shown(text).c_str(),
                   kSnapshotComponents[twice].name);
        }
        set |= adds;
    }
    // Reached with text made of separators alone, such as ", ,".
    if (set == 0) refuse("components \"%s\" names no component.", shown(text).c_str());
    return set;
}

int RequestElement::planeAxis(MatArrayView plane) const {
    const std::string axisName = text("plane", plane);
    int axis = 0;
    while (axis < 3 && axisName != std::string(1, kRequestAxes[axis])) ++axis;
    if (axis == 3) refuse("plane \"%s\" is not x, y or z.", shown(axisName).c_str());
    return axis;
}

std::int32_t RequestElement::cellIndex(const char* what, int axis, double value, const World3D& w,
                                       bool planeWorld) const {
    const std::int32_t extent = worldExtent(w, axis);
    // Tested on the double, before the cast, as converting a value outside the int32 range is
    // undefined. Written as a negation, it also refuses NaN.
    if (!(value >= 0.0 && value < static_cast<double>(extent)))
        refuse("%s %c = %s is outside the world's %c = 0 .. %d%s.", what, kRequestAxes[axis],
               shown(value).c_str(), kRequestAxes[axis], extent - 1,
               planeWorld && axis == 1 ? " (a 2-D world has y = 0 only)" : "");
    return static_cast<std::int32_t>(value);
}

// Settles which fields are given together before reading their values. Past those tests the
// element has a plane, both corners of a box, or neither.
void RequestElement::region(const World3D& w, bool planeWorld, std::array<std::int32_t, 3>& first,
                            std::array<std::int32_t, 3>& last) const {
    const MatArrayView plane = given("plane"), index = given("index");
    const MatArrayView from = given("first"), to = given("last");
    if (plane && (from || to))
        refuse("gives both a plane and a box (first, last); give one of them.");
    if (index && !plane) refuse("field index is given without plane.");
    if (from && !to) refuse("field first is given without last.");
    if (to && !from) refuse("field last is given without first.");
    // Starts from the whole world, and the branches below narrow it. In a world of 100 x 80 x 60
    // cells, plane z with index 20 changes only z: first is {0, 0, 20} and last {99, 79, 20}.
    for (int a = 0; a < 3; ++a) first[a] = 0, last[a] = worldExtent(w, a) - 1;
    if (plane) {
        const int axis = planeAxis(plane);
        if (!index) refuse("plane %c has no index.", kRequestAxes[axis]);
        const double at = wholeNumber("index", index);
        first[axis] = last[axis] = cellIndex("plane", axis, at, w, planeWorld);
    } else if (from) {
        const std::array<double, 3> lo = wholeTriple("first", from);
        const std::array<double, 3> hi = wholeTriple("last", to);
        for (int a = 0; a < 3; ++a) {
            first[a] = cellIndex("first", a, lo[a], w, planeWorld);
            last[a] = cellIndex("last", a, hi[a], w, planeWorld);
            // Equal corners are allowed and give a box one cell thick along that axis.
            if (first[a] > last[a])
                refuse("first %c = %d is after last %c = %d.", kRequestAxes[a], first[a],
                       kRequestAxes[a], last[a]);
        }
    }
}

void forEachRequestElement(const MatVariable& variable, const RequestNaming& naming,
                           const std::function<void(RequestElement&)>& take) {
    const MatArrayView array = variable.array();
    const ArrayKind kind = array.kind();
    if (kind == ArrayKind::structure) {
        std::size_t n = 0;
        array.count(n);
        for (std::size_t j = 0; j < n; ++j) {
            // Lives only for the call to take, which must copy what it wants to keep. An empty
            // struct array makes no calls.
            RequestElement e(naming, array, j, j + 1);
            take(e);
        }
    } else if (kind == ArrayKind::cell) {
        variable.forEachCellElement([&](std::size_t j, MatArrayView element) {
            // Built before the element is checked, so that the refusals below can name its
            // position. Its index is 0 because a cell may hold only a single struct.
            RequestElement e(naming, element, 0, j + 1);
            if (!element || element.kind() != ArrayKind::structure)
                e.refuse("the element holds %s, not a struct.",
                         element ? describeKind(element.kind()) : "nothing");
            std::size_t n = 0;
            element.count(n);
            if (n != 1) e.refuse("the element is a struct array of %zu, not one struct.", n);
            take(e);
        });
    } else {
        fatal("Variable %s holds %s, not a struct array or a cell array of structs. Exiting...\n",
              naming.variable, describeKind(kind));
    }
}
