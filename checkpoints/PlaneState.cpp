/*
 * Packs a plane of the world into a flat vector of doubles and restores it, from either the cell
 * objects or the array plan. Both directions copy the six fields row by row, then go through the
 * material classes in index order and let forEachCellOf visit the matching cells. Because save and
 * load share that walk, the records need no search: load expects each one exactly where save would
 * have put it. The class shapes decide which classes have a section at all and how long each
 * cell's record is.
 */
#include "checkpoints/PlaneState.hpp"

#include <algorithm>
#include <cstring>

#include "engine/ArrayPlan.hpp"
#include "world/World3D.hpp"

ClassStateShape classStateShape(MaterialIndex kind) {
    // An index past the list gives an empty shape, whose any() is false, so a caller can ask about
    // a kind before knowing that it exists.
    if (kind >= kMaterialCount) return {};
    return withMaterial(kind, [&]<class T>() {
        return ClassStateShape{T::stateNames.size(), T::poleStateNames.size()};
    });
}

// Unlike classStateShape this does not check kind, which must be below kMaterialCount. The number
// of names is that shape's cellValues, as the array carries no end mark.
const char* const* classStateNames(MaterialIndex kind) {
    return withMaterial(kind, [&]<class T>() -> const char* const* { return T::stateNames.data(); });
}

// The number of names here is the shape's poleValues; kind must be in range as above.
const char* const* classPoleStateNames(MaterialIndex kind) {
    return withMaterial(kind,
                        [&]<class T>() -> const char* const* { return T::poleStateNames.data(); });
}

namespace {

// Calls f(place, poles, save, load) for each cell of class kind in plane z, in index order, where
// save(cell, poles) and load(cell, poles) move its state in its class's layout.
template <class F>
void forEachCellOf(World3D& world, ArrayPlan* plan, std::int32_t z, MaterialIndex kind, F&& f) {
    // Both branches run y, then x, upwards and pass the same place, so a plane saved from cell
    // objects has its records in the order in which a plan loads them.
    const std::int32_t nx = world.NX;
    for (std::int32_t y = 0; y < world.NY; ++y) {
        if (plan) {
            plan->forEachRun(y, z, [&](std::int32_t x0, std::int32_t x1, MaterialIndex k,
                                       std::uint32_t first) {
                if (k != kind) return;
                for (std::int32_t x = x0; x < x1; ++x) {
                    // Slots rise with x along a run: if x0 is 4 and first is 10, the cell at x = 6
                    // has slot 12.
                    const std::uint32_t slot = first + static_cast<std::uint32_t>(x - x0);
                    f(x + nx * y, plan->statePoles(kind, slot),
                      [&](double* c, double* p) { plan->saveState(kind, slot, c, p); },
                      [&](const double* c, const double* p) { plan->loadState(kind, slot, c, p); });
                }
            });
            continue;
        }
        for (std::int32_t x = 0; x < nx; ++x) {
            Cell* cell = world.cellAt(x, y, z);
            if (materialIndexOf(*cell) != kind) continue;
            withMaterial(kind, [&]<class T>() {
                // The cast holds because the cell's material index was just found equal to kind,
                // for which withMaterial chose T.
                auto& c = static_cast<T&>(*cell);
                f(x + nx * y, c.statePoles(), [&](double* v, double* p) { c.saveState(v, p); },
                  [&](const double* v, const double* p) { c.loadState(v, p); });
            });
        }
    }
}

}  // namespace

// The upper bound z1 is exclusive for the plan's slab and for the world's held planes alike.
bool WorldStateAccess::holds(std::int32_t z) const {
    if (plan_) return z >= plan_->slab().z0 && z < plan_->slab().z1;
    return z >= world_.heldPlanes.z0 && z < world_.heldPlanes.z1;
}

void WorldStateAccess::save(std::int32_t z, PlaneState& out) const {
    const std::size_t nx = static_cast<std::size_t>(world_.NX);
    const std::size_t planeCells = nx * static_cast<std::size_t>(world_.NY);
    // Drops whatever a reused vector held and leaves the size at the end of the fields, where the
    // class sections are appended.
    out.assign(6 * planeCells, 0.0);
    for (std::int32_t y = 0; y < world_.NY; ++y) {
        double* row = out.data() + nx * static_cast<std::size_t>(y);
        if (plan_) {
            // Copies a whole row at once, which relies on the plan keeping the nx values of a row
            // next to each other from fieldIndex(0, y, z).
            for (int k = 0; k < 6; ++k)
                std::memcpy(row + k * planeCells, plan_->fieldArray(k) + plan_->fieldIndex(0, y, z),
                            nx * sizeof(double));
            continue;
        }
        for (std::size_t x = 0; x < nx; ++x) {
            const Cell* c = world_.cellAt(static_cast<std::int32_t>(x), y, z);
            const double fields[6] = {c->Ex, c->Ey, c->Ez, c->Hx, c->Hy, c->Hz};
            for (int k = 0; k < 6; ++k) row[k * planeCells + x] = fields[k];
        }
    }
    for (MaterialIndex kind = 0; kind < kMaterialCount; ++kind) {
        const ClassStateShape shape = classStateShape(kind);
        if (!shape.any()) continue;
        // The count is known only after the walk, so its place is reserved here and filled in
        // afterwards. It is kept as an index because growing the vector can move its storage.
        const std::size_t countAt = out.size();
        out.push_back(0.0);
        std::size_t count = 0;
        forEachCellOf(world_, plan_, z, kind, [&](std::int32_t place, int poles, auto save, auto) {
            out.push_back(place);
            out.push_back(poles);
            const std::size_t at = out.size();
            // The record must have its full length before save writes through the pointers, which
            // are taken after the resize for the same reason.
            out.resize(at + shape.cellValues + shape.poleValues * static_cast<std::size_t>(poles));
            save(out.data() + at, out.data() + at + shape.cellValues);
            ++count;
        });
        out[countAt] = static_cast<double>(count);
    }
}

bool WorldStateAccess::load(std::int32_t z, const PlaneState& in) {
    const std::size_t nx = static_cast<std::size_t>(world_.NX);
    const std::size_t planeCells = nx * static_cast<std::size_t>(world_.NY);
    // The fields are written before the class sections are checked, so a false result from further
    // down can leave the plane partly restored.
    if (in.size() < 6 * planeCells) return false;
    for (std::int32_t y = 0; y < world_.NY; ++y) {
        const double* row = in.data() + nx * static_cast<std::size_t>(y);
        if (plan_) {
            for (int k = 0; k < 6; ++k)
                std::memcpy(plan_->fieldArray(k) + plan_->fieldIndex(0, y, z), row + k * planeCells,
                            nx * sizeof(double));
            continue;
        }
        for (std::size_t x = 0; x < nx; ++x) {
            Cell* c = world_.cellAt(static_cast<std::int32_t>(x), y, z);
            double* const fields[6] = {&c->Ex, &c->Ey, &c->Ez, &c->Hx, &c->Hy, &c->Hz};
            for (int k = 0; k < 6; ++k) *fields[k] = row[k * planeCells + x];
        }
    }
    std::size_t at = 6 * planeCells;
    for (MaterialIndex kind = 0; kind < kMaterialCount; ++kind) {
        const ClassStateShape shape = classStateShape(kind);
        if (!shape.any()) continue;
        // A class with state has a count even when the plane holds none of its cells, so the input
        // may not end here.
        if (at >= in.size()) return false;
        const double count = in[at++];
        std::size_t seen = 0;
        bool fits = true;
        forEachCellOf(world_, plan_, z, kind, [&](std::int32_t place, int poles, auto, auto load) {
            if (!fits) return;
            // Place and pole count come first, then the values: with 2 cell values, 1 pole value
            // and 3 poles a record takes 2 + 2 + 3 = 7 doubles.
            const std::size_t need =
                2 + shape.cellValues + shape.poleValues * static_cast<std::size_t>(poles);
            // The order of the tests matters: at never passes in.size(), so the subtraction cannot
            // wrap, and the length is proved before in[at] and in[at + 1] are read.
            if (static_cast<double>(seen) >= count || in.size() - at < need ||
                in[at] != place || in[at + 1] != poles) {
                fits = false;
                return;
            }
            load(in.data() + at + 2, in.data() + at + 2 + shape.cellValues);
            at += need;
            ++seen;
        });
        // Catches a count larger than the number of cells found, and also a NaN count, which
        // compares unequal to everything.
        if (!fits || static_cast<double>(seen) != count) return false;
    }
    // Values left over after the last class mean that the plane was packed for a different world.
    return at == in.size();
}
