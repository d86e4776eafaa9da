#include "driver/RunDiagnostics.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "cells/GridSteps.hpp"
#include "cells/MaterialClasses.hpp"
#include "cells/PhysicalConstants.hpp"
#include "engine/ArrayPlan.hpp"
#include "engine/SlabPeers.hpp"
#include "world/World3D.hpp"

namespace {

const char* className(const Cell& c) {
    const MaterialIndex material = materialIndexOf(c);
    if (material == kNotAMaterial) return typeid(c).name();
    return withMaterial(material, []<class T>() { return T::typeName; });
}

// The cell's grid position from its linear index, x fastest.
struct Position {
    std::int32_t x, y, z;
};
Position positionOf(const World3D& w, std::size_t j) {
    const auto nx = static_cast<std::size_t>(w.NX), ny = static_cast<std::size_t>(w.NY);
    return {static_cast<std::int32_t>(j % nx), static_cast<std::int32_t>(j / nx % ny),
            static_cast<std::int32_t>(j / (nx * ny))};
}

// The cells of one world that a warning is about: how many, and the first in index order with
// what it says of it.
struct Finding {
    std::size_t cells = 0;
    std::size_t firstCell = 0;
    int detail = 0;
    double value = 0.0;
};

// Notes the cells of planes [z0, z1) of which look(cell, detail, value) is true into found: the
// count, and the first in index order (planes come in ascending order).
template <class Look>
void lookAtPlanes(const World3D& w, std::int32_t z0, std::int32_t z1, Look look, Finding& found) {
    const std::size_t plane = static_cast<std::size_t>(w.NX) * static_cast<std::size_t>(w.NY);
    for (std::size_t j = plane * static_cast<std::size_t>(z0);
         j < plane * static_cast<std::size_t>(z1); ++j) {
        int detail = 0;
        double value = 0.0;
        if (!look(*w.cellAtIndex(j), detail, value)) continue;
        if (found.cells++ == 0) {
            found.firstCell = j;
            found.detail = detail;
            found.value = value;
        }
    }
}

// Split among ranks, the result is the whole world's: every cell counted, and the first in index
// order, the lowest rank's first.
Finding acrossRanks(const RunDiagnostics::NamedWorld& named, Finding found) {
    if (SlabPeers* peers = named.plan ? named.plan->peers() : nullptr) {
        const int from = peers->firstRankWith(found.cells > 0);
        const std::size_t cells =
            static_cast<std::size_t>(peers->sum(static_cast<double>(found.cells)));
        if (from < 0) return {};
        peers->broadcastFrom(from, &found, sizeof found);
        found.cells = cells;
    }
    return found;
}

// What the per-cell warnings found in a world whose cells were made in chunks, noted as each
// chunk was made (noteCellWarningsAsMade): its objects are gone by the time the warnings are given.
struct CellFindings {
    Finding poles, negativePermittivity;
};
std::unordered_map<const World3D*, CellFindings> gChunkFindings;

bool poleTooFast(const Cell& c, int& pole, double& value) {
    if (typeid(c) != typeid(LorentzCell)) return false;
    const auto& lorentz = static_cast<const LorentzCell&>(c);
    for (int p = 0; p < lorentz.numPoles; ++p) {
        const double squared = lorentz.resonanceSquared(p);
        // Undamped, the pole's recurrence J' = alpha J - J'' grows without bound once
        // |alpha| > 2, that is once oscillator * delT exceeds 2.
        if (!(squared >= 4.0)) continue;
        pole = p;
        value = std::sqrt(squared);
        return true;
    }
    return false;
}

// A dielectric below zero permittivity turns the E update's sign: the fields grow at every step.
bool permittivityBelowZero(const Cell& c, int&, double& epsr) {
    if (typeid(c) != typeid(DielectricECell)) return false;
    const double eCoef = static_cast<const DielectricECell&>(c).eCoef;
    if (!(eCoef < 0.0)) return false;
    epsr = gDelT / (EPS0 * eCoef);  // eCoef = delT / (EPS0 * epsr)
    return true;
}

// The cells of look among the held planes (split among ranks, each rank at its own slab), of the
// whole world; from the notes of its chunks when its cells were made in chunks.
template <class Look>
Finding findCells(const RunDiagnostics::NamedWorld& named, Look look,
                  Finding CellFindings::*noted) {
    const World3D& w = *named.world;
    Finding found;
    if (const auto at = gChunkFindings.find(&w); at != gChunkFindings.end())
        found = at->second.*noted;
    else
        lookAtPlanes(w, w.heldPlanes.z0, w.heldPlanes.z1, look, found);
    return acrossRanks(named, found);
}

// The one line of a warning about cells of className that found: "Warning: N CLASSes of the ROLE
// world (MAP) have WHAT; the first is cell (x, y, z)FIRST." (has / have by the count).
void warnAboutCells(const RunDiagnostics::NamedWorld& named, const Finding& found,
                    const char* className, const char* what, const std::string& first) {
    const std::size_t cells = found.cells;
    const Position at = positionOf(*named.world, found.firstCell);
    std::fprintf(
        stderr, "Warning: %zu %s%s of the %s world (%s) %s %s; the first is cell (%d, %d, %d)%s.\n",
        cells, className, cells == 1 ? "" : "s", named.role.role, named.role.mapName,
        cells == 1 ? "has" : "have", what, at.x, at.y, at.z, first.c_str());
}

__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void warnAboutPoles(const RunDiagnostics::NamedWorld& named) {
    const Finding found = findCells(named, poleTooFast, &CellFindings::poles);
    if (found.cells == 0) return;
    warnAboutCells(named, found, "LorentzCell",
                   "a pole with oscillator * delT >= 2, which the time step cannot follow",
                   formatted(", pole %d, with oscillator * delT = %g", found.detail, found.value));
}

void warnAboutNegativePermittivity(const RunDiagnostics::NamedWorld& named) {
    const Finding found =
        findCells(named, permittivityBelowZero, &CellFindings::negativePermittivity);
    if (found.cells == 0) return;
    warnAboutCells(named, found, "DielectricECell",
                   "epsr below zero, with which the fields grow without bound",
                   formatted(", with epsr = %g", found.value));
}

}  // namespace

void noteCellWarningsAsMade(World3D& world) {
    CellFindings& noted = gChunkFindings[&world];
    world.chunkObservers.push_back([&noted](const World3D& w, Slab chunk) {
        lookAtPlanes(w, chunk.z0, chunk.z1, poleTooFast, noted.poles);
        lookAtPlanes(w, chunk.z0, chunk.z1, permittivityBelowZero, noted.negativePermittivity);
    });
}

void RunDiagnostics::warnAboutStability() const {
    // The Courant limit of the three-dimensional Yee scheme for the grid steps every world shares.
    const double c = 1.0 / std::sqrt(EPS0 * MU0);
    const double limit =
        1.0 /
        (c * std::sqrt(1.0 / (gDelX * gDelX) + 1.0 / (gDelY * gDelY) + 1.0 / (gDelZ * gDelZ)));
    if (gDelT > limit)
        std::fprintf(stderr,
                     "Warning: delT = %g s exceeds the stability limit %g s of the grid steps "
                     "delX = %g, delY = %g, delZ = %g m; the fields may grow without bound.\n",
                     gDelT, limit, gDelX, gDelY, gDelZ);
    for (const NamedWorld& named : worlds_) {
        warnAboutPoles(named);
        warnAboutNegativePermittivity(named);
    }
}

void RunDiagnostics::checkFinite() {
    if (reported_) return;
    static const char* const names[6] = {"Ex", "Ey", "Ez", "Hx", "Hy", "Hz"};
    auto report = [&](const NamedWorld& named, Position at, int k, const char* cellClass,
                      double value) {
        std::fprintf(stderr,
                     "Warning: %s of cell (%d, %d, %d) of the %s world (%s), a %s, is %g after "
                     "step %d.\n",
                     names[k], at.x, at.y, at.z, named.role.role, named.role.mapName, cellClass,
                     value, named.world->timeStep);
        reported_ = true;
    };
    for (const NamedWorld& named : worlds_) {
        const World3D& w = *named.world;
        if (named.plan) {
            ArrayPlan::NonFinite bad = named.plan->firstNonFinite();
            if (SlabPeers* peers = named.plan->peers()) {
                // Split among ranks: the first in index order is the lowest rank's first, which
                // rank 0 reports (the others print nothing).
                const int from = peers->firstRankWith(bad.found);
                if (from < 0) continue;
                struct {
                    std::int32_t x, y, z;
                    int component;
                    double value;
                    char className[64];
                } found{bad.x, bad.y, bad.z, bad.component, bad.value, {}};
                std::snprintf(found.className, sizeof found.className, "%s", bad.className);
                peers->broadcastFrom(from, &found, sizeof found);
                report(named, {found.x, found.y, found.z}, found.component, found.className,
                       found.value);
                return;
            }
            if (!bad.found) continue;
            report(named, {bad.x, bad.y, bad.z}, bad.component, bad.className, bad.value);
            return;
        }
        for (std::size_t j = 0; j < w.cells.size(); ++j) {
            const Cell& c = *w.cells[j];
            // One test for the six: a sum of finite values that overflows is finite term by term,
            // so the terms are looked at one by one only when the sum is not finite.
            if (std::isfinite(c.Ex + c.Ey + c.Ez + c.Hx + c.Hy + c.Hz)) continue;
            const double values[6] = {c.Ex, c.Ey, c.Ez, c.Hx, c.Hy, c.Hz};
            for (int k = 0; k < 6; ++k) {
                if (std::isfinite(values[k])) continue;
                report(named, positionOf(w, w.firstMadeCell + j), k, className(c), values[k]);
                return;
            }
        }
    }
}
