// The TF/SF correction tables. Box convention: E nodes on a face hold the scattered field, nodes
// strictly inside the box the total field. Before the E sweep an E node on a face gets the incident
// H of its neighbour across the face over the step across the face, with the sign that neighbour
// has in the curl of H; before the H sweep an H node just inside a face gets the incident E on the
// face over the step, with the sign the face node has in the curl of E.
//
// A loop over an axis along which the receiving component sits at a whole index starts one past
// the low face; along an axis where it sits at a half index it starts at the low face.
#include <array>

#include "coupling/tfsf/Rows.hpp"

namespace tfsf {
namespace {

// The words of the tables.
constexpr Coord x{Coord::LoopX}, y{Coord::LoopY}, z{Coord::LoopZ};
constexpr Coord tfX0{Coord::X0}, tfX1{Coord::X1}, tfY0{Coord::Y0}, tfY1{Coord::Y1};
constexpr Coord tfZ0{Coord::Z0}, tfZ1{Coord::Z1};
constexpr Coord zero{Coord::Zero};
constexpr Loop once{zero, zero, zero + 1};
constexpr Step delX = Step::X, delY = Step::Y, delZ = Step::Z;

// clang-format off

// Plane world before its E sweep, TE: the receiving component is Ey.
constexpr EdgeRow kEdgeE_TE[4] = {
//   edge      loop along the edge  receiving     call          source         component  sign  divisor
    {"low z",  {x, tfX0 + 1, tfX1}, {x, tfZ0},    &Cell::addJy, {x, tfZ0},     &Cell::Hx, +1,  delZ},
    {"high z", {x, tfX0 + 1, tfX1}, {x, tfZ1},    &Cell::addJy, {x, tfZ1 - 1}, &Cell::Hx, -1,  delZ},
    {"low x",  {z, tfZ0 + 1, tfZ1}, {tfX0, z},    &Cell::addJy, {tfX0, z},     &Cell::Hz, -1,  delX},
    {"high x", {z, tfZ0 + 1, tfZ1}, {tfX1, z},    &Cell::addJy, {tfX1 - 1, z}, &Cell::Hz, +1,  delX},
};

// Before the E sweep, TM: Ex on the z edges, Ez on the x edges.
constexpr EdgeRow kEdgeE_TM[4] = {
    {"low z",  {x, tfX0, tfX1},     {x, tfZ0},    &Cell::addJx, {x, tfZ0},     &Cell::Hy, -1,  delZ},
    {"high z", {x, tfX0, tfX1},     {x, tfZ1},    &Cell::addJx, {x, tfZ1 - 1}, &Cell::Hy, +1,  delZ},
    {"low x",  {z, tfZ0, tfZ1},     {tfX0, z},    &Cell::addJz, {tfX0, z},     &Cell::Hy, +1,  delX},
    {"high x", {z, tfZ0, tfZ1},     {tfX1, z},    &Cell::addJz, {tfX1 - 1, z}, &Cell::Hy, -1,  delX},
};

// Before the H sweep, TE: Hx on the z edges, Hz on the x edges.
constexpr EdgeRow kEdgeH_TE[4] = {
    {"low z",  {x, tfX0 + 1, tfX1}, {x, tfZ0},     &Cell::addMx, {x, tfZ0},    &Cell::Ey, +1,  delZ},
    {"high z", {x, tfX0 + 1, tfX1}, {x, tfZ1 - 1}, &Cell::addMx, {x, tfZ1},    &Cell::Ey, -1,  delZ},
    {"low x",  {z, tfZ0 + 1, tfZ1}, {tfX0, z},     &Cell::addMz, {tfX0, z},    &Cell::Ey, -1,  delX},
    {"high x", {z, tfZ0 + 1, tfZ1}, {tfX1 - 1, z}, &Cell::addMz, {tfX1, z},    &Cell::Ey, +1,  delX},
};

// Before the H sweep, TM: the receiving component is Hy.
constexpr EdgeRow kEdgeH_TM[4] = {
    {"low z",  {x, tfX0, tfX1},     {x, tfZ0},     &Cell::addMy, {x, tfZ0},    &Cell::Ex, -1,  delZ},
    {"high z", {x, tfX0, tfX1},     {x, tfZ1 - 1}, &Cell::addMy, {x, tfZ1},    &Cell::Ex, +1,  delZ},
    {"low x",  {z, tfZ0, tfZ1},     {tfX0, z},     &Cell::addMy, {tfX0, z},    &Cell::Ez, +1,  delX},
    {"high x", {z, tfZ0, tfZ1},     {tfX1 - 1, z}, &Cell::addMy, {tfX1, z},    &Cell::Ez, -1,  delX},
};

// The y faces of a volume fed by a plane world. The source has no y extent: each receiving cell
// reads the source at its own (x, z).
constexpr Row kYFacesE_TE[4] = {
//   face      outer loop           inner loop           receiving     call          source  component  sign  divisor
    {"low y",  {z, tfZ0, tfZ1},     {x, tfX0 + 1, tfX1}, {x, tfY0, z}, &Cell::addJz, {x, z}, &Cell::Hx, -1,  delY},
    {"low y",  {z, tfZ0 + 1, tfZ1}, {x, tfX0, tfX1},     {x, tfY0, z}, &Cell::addJx, {x, z}, &Cell::Hz, +1,  delY},
    {"high y", {z, tfZ0, tfZ1},     {x, tfX0 + 1, tfX1}, {x, tfY1, z}, &Cell::addJz, {x, z}, &Cell::Hx, +1,  delY},
    {"high y", {z, tfZ0 + 1, tfZ1}, {x, tfX0, tfX1},     {x, tfY1, z}, &Cell::addJx, {x, z}, &Cell::Hz, -1,  delY},
};

constexpr Row kYFacesH_TM[4] = {
    {"low y",  {z, tfZ0 + 1, tfZ1}, {x, tfX0, tfX1},     {x, tfY0, z},     &Cell::addMz, {x, z}, &Cell::Ex, +1, delY},
    {"low y",  {z, tfZ0, tfZ1},     {x, tfX0 + 1, tfX1}, {x, tfY0, z},     &Cell::addMx, {x, z}, &Cell::Ez, -1, delY},
    {"high y", {z, tfZ0 + 1, tfZ1}, {x, tfX0, tfX1},     {x, tfY1 - 1, z}, &Cell::addMz, {x, z}, &Cell::Ex, -1, delY},
    {"high y", {z, tfZ0, tfZ1},     {x, tfX0 + 1, tfX1}, {x, tfY1 - 1, z}, &Cell::addMx, {x, z}, &Cell::Ez, +1, delY},
};

// clang-format on

// An edge row walked in a plane world: its one loop, y = 0.
constexpr Row inPlane(const EdgeRow& e) {
    return {e.edge,      e.loop, once,     {e.recv.x, zero, e.recv.z}, e.call, e.src,
            e.component, e.sign, e.divisor};
}

// An edge row swept along y over a volume. The loops nest z outside y outside x, so the y loop goes
// outside a loop along x (the z faces) and inside a loop along z (the x faces).
constexpr Row sweptAlongY(const EdgeRow& e, const Loop& yLoop) {
    const bool alongX = e.loop.var.kind == Coord::LoopX;
    return {e.edge,
            alongX ? yLoop : e.loop,
            alongX ? e.loop : yLoop,
            {e.recv.x, y, e.recv.z},
            e.call,
            e.src,
            e.component,
            e.sign,
            e.divisor};
}

constexpr std::array<Row, 4> plane(const EdgeRow (&edges)[4]) {
    return {inPlane(edges[0]), inPlane(edges[1]), inPlane(edges[2]), inPlane(edges[3])};
}

constexpr std::array<Row, 4> volume(const EdgeRow (&edges)[4], const Loop& yLoop) {
    return {sweptAlongY(edges[0], yLoop), sweptAlongY(edges[1], yLoop),
            sweptAlongY(edges[2], yLoop), sweptAlongY(edges[3], yLoop)};
}

constexpr std::array<Row, 8> volume(const EdgeRow (&edges)[4], const Loop& yLoop,
                                    const Row (&yFaces)[4]) {
    const std::array<Row, 4> swept = volume(edges, yLoop);
    return {swept[0], swept[1], swept[2], swept[3], yFaces[0], yFaces[1], yFaces[2], yFaces[3]};
}

constexpr auto kPlaneE_TE = plane(kEdgeE_TE);
constexpr auto kPlaneE_TM = plane(kEdgeE_TM);
constexpr auto kPlaneH_TE = plane(kEdgeH_TE);
constexpr auto kPlaneH_TM = plane(kEdgeH_TM);

// In a volume, Ey, Hx and Hz (the TE set) sit at half y indices: their y loops start at the low
// face. Ex, Ez and Hy (TM) sit at whole y indices: one past it.
constexpr auto kVolumeE_TE = volume(kEdgeE_TE, {y, tfY0, tfY1}, kYFacesE_TE);
constexpr auto kVolumeE_TM = volume(kEdgeE_TM, {y, tfY0 + 1, tfY1});
constexpr auto kVolumeH_TE = volume(kEdgeH_TE, {y, tfY0, tfY1});
constexpr auto kVolumeH_TM = volume(kEdgeH_TM, {y, tfY0 + 1, tfY1}, kYFacesH_TM);

// A row is walkable when each loop runs over an axis, every loop coordinate sits in the column of
// its own axis, and every axis that varies has its loop.
constexpr bool loopsOver(const Row& r, Coord::Kind axis) {
    return r.outer.var.kind == axis || r.inner.var.kind == axis;
}
constexpr bool fits(const Coord& c, Coord::Kind axis, const Row& r) {
    return !c.isLoop() || (c.kind == axis && loopsOver(r, axis));
}
constexpr bool wellFormed(const Row& r) {
    const bool loopsOk = r.outer.var.isLoop() &&
                         (r.inner.var.isLoop() || r.inner.var.kind == Coord::Zero) &&
                         r.outer.var.kind != r.inner.var.kind;
    const bool recvOk = fits(r.recv.x, Coord::LoopX, r) && fits(r.recv.y, Coord::LoopY, r) &&
                        fits(r.recv.z, Coord::LoopZ, r);
    const bool srcOk = fits(r.src.x, Coord::LoopX, r) && fits(r.src.z, Coord::LoopZ, r);
    auto moves = [&](const Loop& l) {
        return !l.var.isLoop() || r.recv.x.kind == l.var.kind || r.recv.y.kind == l.var.kind ||
               r.recv.z.kind == l.var.kind;
    };
    const bool loopsUsed = moves(r.outer) && moves(r.inner);
    return loopsOk && recvOk && srcOk && loopsUsed && (r.sign == 1 || r.sign == -1);
}
template <std::size_t N>
constexpr bool wellFormed(const std::array<Row, N>& rows) {
    for (const Row& r : rows)
        if (!wellFormed(r)) return false;
    return true;
}
static_assert(wellFormed(kPlaneE_TE) && wellFormed(kPlaneE_TM) && wellFormed(kPlaneH_TE) &&
              wellFormed(kPlaneH_TM));
static_assert(wellFormed(kVolumeE_TE) && wellFormed(kVolumeE_TM) && wellFormed(kVolumeH_TE) &&
              wellFormed(kVolumeH_TM));

}  // namespace

std::span<const Row> planeRows(Half half, bool te) {
    if (half == Half::E) return te ? std::span<const Row>(kPlaneE_TE) : kPlaneE_TM;
    return te ? std::span<const Row>(kPlaneH_TE) : kPlaneH_TM;
}

std::span<const Row> volumeRows(Half half, bool te) {
    if (half == Half::E) return te ? std::span<const Row>(kVolumeE_TE) : kVolumeE_TM;
    return te ? std::span<const Row>(kVolumeH_TE) : kVolumeH_TM;
}

}  // namespace tfsf
