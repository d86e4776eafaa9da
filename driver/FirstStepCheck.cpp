#include "driver/FirstStepCheck.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/ArrayPlan.hpp"
#include "engine/SlabPeers.hpp"

#include "cells/MaterialClasses.hpp"
#include "common/Fatal.hpp"
#include "coupling/tfsf/Rows.hpp"
#include "world/WorldRoles.hpp"

namespace {

// The worlds whose cells a refusal is looked up in.
RunWorlds gHintWorlds;

// The receiving world's role, its TF/SF rows (both halves) and the injection call's name.
struct Receiver {
    const WorldRole* role;
    const World3D* world;
    bool te;     // the wire's polarisation, which both receiving worlds are fed
    bool plane;  // the wire, fed by the layer; else the antenna, fed by the wire
};

const char* callName(tfsf::Inject call) {
    const struct {
        tfsf::Inject call;
        const char* name;
    } calls[] = {{&Cell::addJx, "addJx"}, {&Cell::addJy, "addJy"}, {&Cell::addJz, "addJz"},
                 {&Cell::addMx, "addMx"}, {&Cell::addMy, "addMy"}, {&Cell::addMz, "addMz"}};
    for (const auto& c : calls)
        if (c.call == call) return c.name;
    return "an injection";
}

// The line on standard error after the refusal of call by the cell of linear index j of the
// receiving world, of class material (kNotAMaterial: not known): the world, the cell, its class,
// the mend, and the cells the world's TF/SF corrections reach.
std::string refusalHint(const Receiver& r, std::size_t j, MaterialIndex material,
                        const char* call) {
    const World3D& w = *r.world;
    const std::size_t nx = static_cast<std::size_t>(w.NX), ny = static_cast<std::size_t>(w.NY);
    const std::size_t x = j % nx, y = j / nx % ny, z = j / nx / ny;
    std::string what = "a cell that takes no TF/SF injection";
    if (material != kNotAMaterial)
        what = std::string("a ") + withMaterial(material, []<class T>() { return T::typeName; }) +
               ", which takes no TF/SF injection";
    std::string hint = "Hint: " + std::string(r.role->role) + " world (" + r.role->mapName +
                       "): cell (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                       std::to_string(z) + ") on its TF/SF box is " + what + " (" + call +
                       "); keep the PML outside the TF/SF box";
    const tfsf::Box& box = w.sourceRegion.box;
    tfsf::Extent reach[3];
    for (tfsf::Half half : {tfsf::Half::E, tfsf::Half::H}) {
        const tfsf::Reach h = tfsf::reachOf(
            r.plane ? tfsf::planeRows(half, r.te) : tfsf::volumeRows(half, r.te), box);
        for (int a = 0; a < 3; ++a) {
            if (!h.recv[a].any) continue;
            reach[a].lo = reach[a].any ? std::min(reach[a].lo, h.recv[a].lo) : h.recv[a].lo;
            reach[a].hi = reach[a].any ? std::max(reach[a].hi, h.recv[a].hi) : h.recv[a].hi;
            reach[a].any = true;
        }
    }
    if (reach[0].any && reach[1].any && reach[2].any) {
        hint += ": its corrections reach cells";
        const char* axes[] = {" x ", ", y ", ", z "};
        for (int a = 0; a < 3; ++a)
            hint += axes[a] + std::to_string(reach[a].lo) + ".." + std::to_string(reach[a].hi);
    }
    return hint + " of this world.";
}

Receiver wireReceiver() { return {&kWireWorld, gHintWorlds.wire, gHintWorlds.wire->TE, true}; }
Receiver antennaReceiver() {
    return {&kAntennaWorld, gHintWorlds.antenna, gHintWorlds.wire->TE, false};
}

// The refusal's hint for a cell of the wire or the antenna, found by its address.
std::string hintForCell(const Cell& cell, const char* call) {
    if (!gHintWorlds.wire || !gHintWorlds.antenna) return {};
    for (const Receiver& r : {wireReceiver(), antennaReceiver()}) {
        const std::vector<Cell*>& cells = r.world->cells;
        const auto at = std::find(cells.begin(), cells.end(), &cell);
        if (at != cells.end())
            return refusalHint(
                r, r.world->firstMadeCell + static_cast<std::size_t>(at - cells.begin()),
                materialIndexOf(cell), call);
    }
    return {};
}

// The four TF/SF injections of a step, in the order the time loop makes them (RunLoop.cpp).
enum class Injection { wireH, antennaE, wireE, antennaH };

bool takesInjections(MaterialIndex material) {
    return material != kNotAMaterial &&
           withMaterial(material, []<class T>() { return T::takesInjectedCurrents; });
}

// The class of the receiving world's cell of linear index j: of its object, or, for a world made
// in chunks, as its plan holds it; kNotAMaterial for a cell this process did not make.
MaterialIndex classAt(const World3D& receiver, std::size_t j, const ArrayPlan* plan) {
    if (const Cell* cell = receiver.cellAtIndex(j)) return materialIndexOf(*cell);
    if (plan == nullptr || &plan->world() != &receiver) return kNotAMaterial;
    const std::size_t nx = static_cast<std::size_t>(receiver.NX);
    const std::size_t ny = static_cast<std::size_t>(receiver.NY);
    const auto z = static_cast<std::int32_t>(j / nx / ny);
    if (z < plan->slab().z0 || z >= plan->slab().z1) return kNotAMaterial;
    return plan->materialAt(static_cast<std::int32_t>(j % nx),
                            static_cast<std::int32_t>(j / nx % ny), z);
}

// A class that takes no injections refuses them with the handlers every cell inherits; this cell
// refuses the same way, with the same message, where the receiving cell lies in a plane another
// rank holds.
class RefusingCell final : public Cell {
public:
    void updateE() override {}
    void updateH() override {}
};

// The place in the walk's order of the first correction of rows that lands on a cell which takes
// none, among the cells this process made; none, the walk's length.
std::size_t firstRefused(std::span<const tfsf::Row> rows, const World3D& receiver,
                         const World3D& source, const ArrayPlan* plan) {
    std::size_t at = 0, first = SIZE_MAX;
    tfsf::forEachCorrection(rows, receiver, source, [&](const tfsf::Correction& c) {
        if (first == SIZE_MAX) {
            const MaterialIndex material = classAt(receiver, c.recv, plan);
            if (material != kNotAMaterial && !takesInjections(material)) first = at;
        }
        ++at;
    });
    return first;
}

// The correction at place `place` of the walk of rows.
tfsf::Correction correctionAt(std::span<const tfsf::Row> rows, const World3D& receiver,
                              const World3D& source, std::size_t place) {
    std::size_t at = 0;
    tfsf::Correction found{};
    tfsf::forEachCorrection(rows, receiver, source, [&](const tfsf::Correction& c) {
        if (at++ == place) found = c;
    });
    return found;
}

// The plane worlds' calls of the first step that come before injection, in the loop's order,
// so that the fields the injection reads hold what they hold in the run at that moment. The
// antenna feeds nothing, so its calls are not needed; no call made here reaches a refusing cell,
// since injection is the first one that does.
void advancePlaneWorldsTo(Injection injection, World2D& layer, World2D& wire) {
    layer.updateE();
    if (layer.TE) layer.addSourceTE();
    if (injection == Injection::wireH) return;
    wire.sourceTFH();
    wire.updateH();
    if (injection == Injection::antennaE) return;
    layer.updateH();
    if (!layer.TE) layer.addSourceTM();
    if (injection == Injection::wireE) return;
    wire.sourceTFE();
    wire.updateE();
}

}  // namespace

void nameRefusingCells(const RunWorlds& worlds) {
    gHintWorlds = worlds;
    setRefusalHint(hintForCell);
}

void checkFirstStep(const RunWorlds& worlds, SlabPeers* peers, const ArrayPlan* antennaPlan) {
    World2D& layer = *worlds.layer;
    World2D& wire = *worlds.wire;
    const World3D& antenna = *worlds.antenna;
    if (layer.timeStep >= layer.sourceLength) return;  // an empty source: no step runs

    struct Call {
        Injection injection;
        std::span<const tfsf::Row> rows;
        const World3D& receiver;
        const World3D& source;
    };
    // The antenna is handed the wire's polarisation, as in the loop.
    const Call calls[] = {
        {Injection::wireH, tfsf::planeRows(tfsf::Half::H, wire.TE), wire, layer},
        {Injection::antennaE, tfsf::volumeRows(tfsf::Half::E, wire.TE), antenna, wire},
        {Injection::wireE, tfsf::planeRows(tfsf::Half::E, wire.TE), wire, layer},
        {Injection::antennaH, tfsf::volumeRows(tfsf::Half::H, wire.TE), antenna, wire},
    };
    for (const Call& call : calls) {
        std::size_t place = firstRefused(call.rows, call.receiver, call.source, antennaPlan);
        // Split among ranks, each looked at the cells it made: the first of the whole world is
        // the first of them all.
        if (peers) {
            const double mine = place == SIZE_MAX ? -1e300 : -static_cast<double>(place);
            const double first = -peers->largest(mine);
            place = first > 1e299 ? SIZE_MAX : static_cast<std::size_t>(first);
        }
        if (place == SIZE_MAX) continue;
        const tfsf::Correction refused = correctionAt(call.rows, call.receiver, call.source, place);
        // The value the run hands the cell, formed as the correction walk forms it, from the
        // source field as it is at that point of the first step; the cell's own refusal prints
        // the message and ends the process.
        advancePlaneWorldsTo(call.injection, layer, wire);
        const double value = refused.sign * *refused.incident / refused.divisor;
        RefusingCell standIn;
        Cell* cell = call.receiver.cellAtIndex(refused.recv);
        // The cell's class, from the rank that made it when the world is split; the stand-in of a
        // cell another rank made is not found by its address, so the hint is set here.
        MaterialIndex material = classAt(call.receiver, refused.recv, antennaPlan);
        if (peers) {
            const double largest =
                peers->largest(material != kNotAMaterial ? static_cast<double>(material) : -1.0);
            material = largest < 0.0 ? kNotAMaterial : static_cast<MaterialIndex>(largest);
        }
        setFatalHint(
            refusalHint(&call.receiver == gHintWorlds.wire ? wireReceiver() : antennaReceiver(),
                        refused.recv, material, callName(refused.call)));
        Cell* const receiving = cell != nullptr ? cell : &standIn;
        (receiving->*refused.call)(value);
    }
}
