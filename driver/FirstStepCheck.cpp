#include "driver/FirstStepCheck.hpp"

#include <cstdint>

#include "engine/SlabPeers.hpp"

#include "cells/MaterialClasses.hpp"
#include "coupling/tfsf/Rows.hpp"

namespace {

// The four TF/SF injections of a step, in the order the time loop makes them (RunLoop.cpp).
enum class Injection { wireH, antennaE, wireE, antennaH };

bool takesInjections(const Cell& cell) {
    const MaterialIndex material = materialIndexOf(cell);
    return material != kNotAMaterial &&
           withMaterial(material, []<class T>() { return T::takesInjectedCurrents; });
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
                         const World3D& source) {
    std::size_t at = 0, first = SIZE_MAX;
    tfsf::forEachCorrection(rows, receiver, source, [&](const tfsf::Correction& c) {
        const Cell* cell = receiver.cellAtIndex(c.recv);
        if (first == SIZE_MAX && cell != nullptr && !takesInjections(*cell)) first = at;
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

void checkFirstStep(const RunWorlds& worlds, SlabPeers* peers) {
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
        std::size_t place = firstRefused(call.rows, call.receiver, call.source);
        // Split among ranks, each looked at the cells it made: the first of the whole world is
        // the first of them all.
        if (peers) {
            const double mine = place == SIZE_MAX ? -1e300 : -static_cast<double>(place);
            const double first = -peers->largest(mine);
            place = first > 1e299 ? SIZE_MAX : static_cast<std::size_t>(first);
        }
        if (place == SIZE_MAX) continue;
        const tfsf::Correction refused =
            correctionAt(call.rows, call.receiver, call.source, place);
        // The value the run hands the cell, formed as the correction walk forms it, from the
        // source field as it is at that point of the first step; the cell's own refusal prints
        // the message and ends the process.
        advancePlaneWorldsTo(call.injection, layer, wire);
        const double value = refused.sign * *refused.incident / refused.divisor;
        RefusingCell standIn;
        Cell* cell = call.receiver.cellAtIndex(refused.recv);
        Cell* const receiving = cell != nullptr ? cell : &standIn;
        (receiving->*refused.call)(value);
    }
}
