#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/MatFile.hpp"
#include "snapshots/SnapshotComponents.hpp"
#include "snapshots/SnapshotRequest.hpp"

class World3D;

// The axes by the letters that name them in requests and messages.
inline constexpr char kRequestAxes[3] = {'x', 'y', 'z'};

// User text in a message: printable ASCII as it is, anything else as '?', cut after 40
// characters, so that the message stays one readable line.
std::string shown(const std::string& text);
// A number in a message: whole numbers in full, others to 15 significant digits.
std::string shown(double value);
bool isWhole(double value);
// Letters, digits and underscores, starting with a letter.
bool isRequestName(const std::string& name);

// How the refusals of one request variable name its elements:
// "<title> K (NAME) of <variable>: REASON Exiting...", NAME by default <stem>K.
struct RequestNaming {
    const char* title;     // "Snapshot"
    const char* variable;  // "snapshots"
    const char* stem;      // "snapshot"
};

// One element of a request: its fields, read as the rules need them, and the refusals that name
// it.
class RequestElement {
public:
    // Element `element` of the struct (array) structs, the position-th of the request.
    RequestElement(const RequestNaming& naming, MatArrayView structs, std::size_t element,
                   std::size_t position);

    const std::string& name() const { return name_; }
    // Takes the field name, when given, as the element's name after checking its form; then
    // refuses a name that one of the earlier elements (their names in order) already has.
    void takeName(const std::vector<std::string>& before);

    [[noreturn]] void refuse(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // The field's value; an empty view when the element has no such field or an empty array
    // there (what a struct array holds in the elements that leave a field unset).
    MatArrayView given(const char* field) const;
    MatArrayView required(const char* field) const;

    std::string text(const char* field, MatArrayView value) const;
    // The count of real numbers the field holds; refuses any other kind.
    std::size_t reals(const char* field, MatArrayView value) const;
    // A field of one real number that must be whole; what it counts is checked by the caller.
    double wholeNumber(const char* field, MatArrayView value) const;
    // A field of three whole numbers, x, y, z.
    std::array<double, 3> wholeTriple(const char* field, MatArrayView value) const;

    // The required field world: layer, wire or antenna.
    SnapshotWorld world() const;
    // The required field components: names separated by spaces and/or commas; E stands for
    // Ex Ey Ez and H for Hx Hy Hz.
    ComponentSet components() const;
    // The text of field plane, given: its axis, 0..2.
    int planeAxis(MatArrayView plane) const;
    // A cell index along axis, inside the world; planeWorld says the world is one of the 2-D ones.
    std::int32_t cellIndex(const char* what, int axis, double value, const World3D& w,
                           bool planeWorld) const;
    // The box (inclusive): a plane with its index, first and last, or neither (the whole world).
    void region(const World3D& w, bool planeWorld, std::array<std::int32_t, 3>& first,
                std::array<std::int32_t, 3>& last) const;

private:
    RequestNaming naming_;
    MatArrayView structs_;
    std::size_t element_;
    std::size_t position_;
    std::string name_;
};

// A cell count of the world along axis a.
std::int32_t worldExtent(const World3D& w, int axis);

// Hands each element of the request variable `variable` (read from its file) to take, in order:
// the elements of a struct array in column-major order, or those of a cell array, each of which
// must be one struct. Any other variable ends the run with one message.
void forEachRequestElement(const MatVariable& variable, const RequestNaming& naming,
                           const std::function<void(RequestElement&)>& take);
