#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "cells/Cell.hpp"
#include "coupling/tfsf/Region.hpp"

class World3D;

// The TF/SF corrections as data. A row names one face (or edge) of the box, the loops over its
// receiving cells, the injection call each receiving cell gets, the source cell and component it
// is computed from, the sign and the step it is divided by: value = sign * component / step.
namespace tfsf {

// A coordinate in a row, in the source world's cell indices: a bound of the box plus a shift, the
// loop variable of the row's loop over that axis, or the single y = 0 of a plane world.
struct Coord {
    enum Kind : std::uint8_t { X0, X1, Y0, Y1, Z0, Z1, LoopX, LoopY, LoopZ, Zero };
    Kind kind;
    int shift = 0;

    constexpr Coord operator+(int s) const { return {kind, shift + s}; }
    constexpr Coord operator-(int s) const { return {kind, shift - s}; }
    constexpr bool isLoop() const { return kind == LoopX || kind == LoopY || kind == LoopZ; }
};

// for (var = from; var < below; ++var). A loop with var Zero makes a single pass.
struct Loop {
    Coord var, from, below;
};

// A cell named by its x and z (a source cell, whose y is 0; a receiving cell of a plane world), or
// by x, y and z.
struct PlanePos {
    Coord x, z;
};
struct VolumePos {
    Coord x, y, z;
};

// Which of the receiving world's own steps divides the value.
enum class Step : std::uint8_t { X, Y, Z };

using Inject = void (Cell::*)(double);
using Component = double Cell::*;

// One row of an edge table of a plane (one-cell-thick) world: a single loop along the edge.
struct EdgeRow {
    const char* edge;
    Loop loop;
    PlanePos recv;
    Inject call;
    PlanePos src;
    Component component;
    int sign;
    Step divisor;
};

// One row as it is walked: the outer loop, then the inner one. The receiving cell is recv plus the
// receiving world's offsets (no offset on a Zero coordinate); the source cell is (src.x, 0, src.z)
// of the source world.
struct Row {
    const char* face;
    Loop outer, inner;
    VolumePos recv;
    Inject call;
    PlanePos src;
    Component component;
    int sign;
    Step divisor;
};

enum class Half { E, H };

// The four edge rows of a plane world fed by a plane world, before its E or H sweep.
std::span<const Row> planeRows(Half half, bool te);
// The rows of a volume fed by a plane world: the plane rows swept along y, then the y faces.
std::span<const Row> volumeRows(Half half, bool te);

// The box and offsets of a receiving world.
const Box& boxOf(const World3D& world);

// Hands every receiving cell of every row its value, in row order. Reads the source world's
// fields; writes nothing directly (the receiving cells' injection calls do).
void applyRows(std::span<const Row> rows, const World3D& receiver, const World3D& source);

// The same, restricted to the receiving cells of plane z = recvZ with y in [recvY0, recvY1), in
// the same order: walking every such block of rows in turn makes the same calls on each cell as
// applyRows.
void applyRowsInBlock(std::span<const Row> rows, const World3D& receiver, const World3D& source,
                      std::int64_t recvZ, std::int64_t recvY0, std::int64_t recvY1);

// One correction as applyRows makes it: the receiving cell's linear index, the injection call it
// gets, where the incident value is read (a field of a source cell) and the value's sign and
// divisor; the value handed over is sign * incident / divisor.
struct Correction {
    std::size_t recv;
    Inject call;
    const double* incident;
    double sign;
    double divisor;
};
// Calls visit for every correction applyRows would make, in the same order.
void forEachCorrection(std::span<const Row> rows, const World3D& receiver, const World3D& source,
                       const std::function<void(const Correction&)>& visit);

// Calls visit(cell) for every receiving cell that applyRows would hand a value, in call order.
void forEachReceivingCell(std::span<const Row> rows, const World3D& receiver,
                          const std::function<void(Cell*)>& visit);

// The cells that rows address for box: per axis the lowest and highest index, of the receiving
// world (offsets added) and of the source world (x and z; its y is always 0). An axis that no
// call reaches has any = false.
struct Extent {
    bool any = false;
    std::int64_t lo = 0, hi = 0;
};
struct Reach {
    Extent recv[3];     // x, y, z
    Extent srcX, srcZ;  // the source's y is always 0
};
Reach reachOf(std::span<const Row> rows, const Box& box);

}  // namespace tfsf
