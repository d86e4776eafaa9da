// Walking the correction tables: each row is resolved once per call into two plain loops over
// precomputed cell index strides, so the time loop pays no more than the injection calls
// themselves.
#include <algorithm>
#include <cstdint>

#include "coupling/tfsf/Rows.hpp"
#include "world/World3D.hpp"

namespace tfsf {
namespace {

// The value of a coordinate that is not a loop variable (loop variables contribute 0 here and
// their loop value through the strides).
std::int64_t fixedPart(const Coord& c, const Box& b) {
    switch (c.kind) {
        case Coord::X0:
            return std::int64_t{b.tfX0} + c.shift;
        case Coord::X1:
            return std::int64_t{b.tfX1} + c.shift;
        case Coord::Y0:
            return std::int64_t{b.tfY0} + c.shift;
        case Coord::Y1:
            return std::int64_t{b.tfY1} + c.shift;
        case Coord::Z0:
            return std::int64_t{b.tfZ0} + c.shift;
        case Coord::Z1:
            return std::int64_t{b.tfZ1} + c.shift;
        case Coord::Zero:
            return c.shift;
        default:
            return 0;
    }
}

// 1 when coordinate c is the variable of loop l, else 0.
std::int64_t follows(const Coord& c, const Loop& l) {
    return c.isLoop() && c.kind == l.var.kind ? 1 : 0;
}

// A receiving coordinate of a volume is shifted by the world's offset; the single y of a plane
// world is not.
std::int64_t offsetFor(const Coord& c, std::int32_t offset) {
    return c.kind == Coord::Zero ? 0 : offset;
}

struct Bounds {
    std::int64_t from, below;
};
Bounds boundsOf(const Loop& l, const Box& b) {
    return {fixedPart(l.from, b), fixedPart(l.below, b)};
}

}  // namespace

const Box& boxOf(const World3D& w) { return w.sourceRegion.box; }

namespace {

// One row resolved for a receiving and a source world: the loops' bounds and, for the receiving and
// the source cell array, the index at the loops' start and the index step of each loop.
struct ResolvedRow {
    Bounds outer, inner;
    std::int64_t recvBase, recvOuter, recvInner;
    std::int64_t srcBase, srcOuter, srcInner;
    std::int64_t yBase, yOuter, yInner;  // the receiving cell's y: at the loops' start, per step
    std::int64_t zBase, zOuter, zInner;  // and its z
    bool empty() const { return outer.from >= outer.below || inner.from >= inner.below; }
};

ResolvedRow resolve(const Row& r, const Box& box, const World3D& receiver, const World3D* source) {
    // Receiving cell (x, y, z) is x + NX (y + NY z); source cell (x, 0, z) is x + srcNX srcNY z.
    const std::int64_t rx = 1, ry = receiver.NX, rz = std::int64_t{receiver.NX} * receiver.NY;
    const std::int64_t sx = 1, sz = source ? std::int64_t{source->NX} * source->NY : 0;
    ResolvedRow v;
    v.outer = boundsOf(r.outer, box);
    v.inner = boundsOf(r.inner, box);
    v.yBase = fixedPart(r.recv.y, box) + offsetFor(r.recv.y, box.offY);
    v.yOuter = follows(r.recv.y, r.outer);
    v.yInner = follows(r.recv.y, r.inner);
    v.zBase = fixedPart(r.recv.z, box) + offsetFor(r.recv.z, box.offZ);
    v.zOuter = follows(r.recv.z, r.outer);
    v.zInner = follows(r.recv.z, r.inner);
    v.recvBase = (fixedPart(r.recv.x, box) + offsetFor(r.recv.x, box.offX)) * rx + v.yBase * ry +
                 v.zBase * rz;
    v.recvOuter = follows(r.recv.x, r.outer) * rx + v.yOuter * ry + v.zOuter * rz;
    v.recvInner = follows(r.recv.x, r.inner) * rx + v.yInner * ry + v.zInner * rz;
    v.srcBase = fixedPart(r.src.x, box) * sx + fixedPart(r.src.z, box) * sz;
    v.srcOuter = follows(r.src.x, r.outer) * sx + follows(r.src.z, r.outer) * sz;
    v.srcInner = follows(r.src.x, r.inner) * sx + follows(r.src.z, r.inner) * sz;
    return v;
}

// Makes the calls of one resolved row for the outer loop values [outer.from, outer.below) and the
// inner values [inner.from, inner.below).
void walk(const Row& r, const ResolvedRow& v, const World3D& receiver, const World3D& source,
          Bounds outer, Bounds inner) {
    Cell* const* recvCells = receiver.cells.data();
    const Cell* const* srcCells = source.cells.data();
    const Inject call = r.call;
    const Component component = r.component;
    const double sign = r.sign;
    const double divisor = r.divisor == Step::X   ? receiver.delX
                           : r.divisor == Step::Y ? receiver.delY
                                                  : receiver.delZ;
    for (std::int64_t a = outer.from; a < outer.below; ++a) {
        const std::int64_t recvRow = v.recvBase + a * v.recvOuter;
        const std::int64_t srcRow = v.srcBase + a * v.srcOuter;
        for (std::int64_t b = inner.from; b < inner.below; ++b) {
            const double incident = srcCells[srcRow + b * v.srcInner]->*component;
            (recvCells[recvRow + b * v.recvInner]->*call)(sign * incident / divisor);
        }
    }
}

}  // namespace

void applyRows(std::span<const Row> rows, const World3D& receiver, const World3D& source) {
    const Box box = boxOf(receiver);
    for (const Row& r : rows) {
        const ResolvedRow v = resolve(r, box, receiver, &source);
        if (!v.empty()) walk(r, v, receiver, source, v.outer, v.inner);
    }
}

void applyRowsInBlock(std::span<const Row> rows, const World3D& receiver, const World3D& source,
                      std::int64_t recvZ, std::int64_t recvY0, std::int64_t recvY1) {
    const Box box = boxOf(receiver);
    for (const Row& r : rows) {
        const ResolvedRow v = resolve(r, box, receiver, &source);
        if (v.empty()) continue;
        // A receiving coordinate is fixed by the row or follows one of its loops: narrow that
        // loop to the values that land in the block, or skip the row if the fixed value misses.
        Bounds outer = v.outer, inner = v.inner;
        auto narrow = [&](std::int64_t base, bool byOuter, bool byInner, std::int64_t lo,
                          std::int64_t hi) {
            Bounds& loop = byOuter ? outer : inner;
            if (byOuter || byInner) {
                loop = {std::max(loop.from, lo - base), std::min(loop.below, hi - base)};
                return true;
            }
            return base >= lo && base < hi;
        };
        if (!narrow(v.zBase, v.zOuter, v.zInner, recvZ, recvZ + 1)) continue;
        if (!narrow(v.yBase, v.yOuter, v.yInner, recvY0, recvY1)) continue;
        if (outer.from < outer.below && inner.from < inner.below)
            walk(r, v, receiver, source, outer, inner);
    }
}

void forEachCorrection(std::span<const Row> rows, const World3D& receiver, const World3D& source,
                       const std::function<void(const Correction&)>& visit) {
    const Box box = boxOf(receiver);
    for (const Row& r : rows) {
        const ResolvedRow v = resolve(r, box, receiver, &source);
        if (v.empty()) continue;
        const double divisor = r.divisor == Step::X   ? receiver.delX
                               : r.divisor == Step::Y ? receiver.delY
                                                      : receiver.delZ;
        for (std::int64_t a = v.outer.from; a < v.outer.below; ++a)
            for (std::int64_t b = v.inner.from; b < v.inner.below; ++b) {
                const Cell* src = source.cells[static_cast<std::size_t>(v.srcBase + a * v.srcOuter +
                                                                        b * v.srcInner)];
                visit({static_cast<std::size_t>(v.recvBase + a * v.recvOuter + b * v.recvInner),
                       r.call, &(src->*r.component), static_cast<double>(r.sign), divisor});
            }
    }
}

void forEachReceivingCell(std::span<const Row> rows, const World3D& receiver,
                          const std::function<void(Cell*)>& visit) {
    const Box box = boxOf(receiver);
    for (const Row& r : rows) {
        const ResolvedRow v = resolve(r, box, receiver, nullptr);
        if (v.empty()) continue;
        for (std::int64_t a = v.outer.from; a < v.outer.below; ++a)
            for (std::int64_t b = v.inner.from; b < v.inner.below; ++b)
                visit(receiver.cells[static_cast<std::size_t>(v.recvBase + a * v.recvOuter +
                                                              b * v.recvInner)]);
    }
}

Reach reachOf(std::span<const Row> rows, const Box& box) {
    Reach reach;
    auto widen = [](Extent& e, std::int64_t lo, std::int64_t hi) {
        e.lo = e.any ? std::min(e.lo, lo) : lo;
        e.hi = e.any ? std::max(e.hi, hi) : hi;
        e.any = true;
    };
    for (const Row& r : rows) {
        const Bounds o = boundsOf(r.outer, box), i = boundsOf(r.inner, box);
        if (o.from >= o.below || i.from >= i.below) continue;
        // The lowest and highest value a coordinate takes over the row's loops.
        struct Range {
            std::int64_t lo, hi;
        };
        auto span = [&](const Coord& c) -> Range {
            if (follows(c, r.outer)) return {o.from, o.below - 1};
            if (follows(c, r.inner)) return {i.from, i.below - 1};
            const std::int64_t v = fixedPart(c, box);
            return {v, v};
        };
        const Coord* recv[3] = {&r.recv.x, &r.recv.y, &r.recv.z};
        const std::int32_t offsets[3] = {box.offX, box.offY, box.offZ};
        for (int a = 0; a < 3; ++a) {
            const Range s = span(*recv[a]);
            const std::int64_t off = offsetFor(*recv[a], offsets[a]);
            widen(reach.recv[a], s.lo + off, s.hi + off);
        }
        const Range sx = span(r.src.x), sz = span(r.src.z);
        widen(reach.srcX, sx.lo, sx.hi);
        widen(reach.srcZ, sz.lo, sz.hi);
    }
    return reach;
}

}  // namespace tfsf
