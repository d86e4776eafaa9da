/*
 * Builds the lists of work for one step of the three plans and runs them. addStep fills a schedule
 * for a team and a twin for one thread, and runSchedule picks between them. For blocks, useBlocks
 * comes first, then advancePlaneWorlds for slots 0 to steps - 1, then advanceAntennaBlock(steps),
 * which reads the incident values those calls captured.
 */
#include "engine/CoupledStep.hpp"

#include <algorithm>

#include "engine/ArrayPlan.hpp"

namespace {

// These values index plans_ and are stored in the actions, so their order must be the one in which
// the constructor fills plans_.
enum : std::uint8_t { kLayer, kWire, kAntenna };

// How many of team threads a plane world's half takes.
int planeThreads(const ArrayPlan& plane, int team) {
    const std::size_t cells = static_cast<std::size_t>(plane.rowLength()) *
                              static_cast<std::size_t>(plane.slab().z1 - plane.slab().z0);
    // Rounded down and capped by the team: 10000 cells give 2 threads, and 3000 give 0, which the
    // return raises to 1.
    const auto wanted = static_cast<int>(std::min<std::size_t>(
        cells / CoupledStep::kPlaneCellsPerThread, static_cast<std::size_t>(team)));
    return std::max(1, wanted);
}

// With antenna, its part of the step; without, the plane worlds' alone.
void addStep(Schedule& s, ArrayPlan& layer, ArrayPlan& wire, ArrayPlan* antenna) {
    const int team = s.threads();
    const int layerThreads = planeThreads(layer, team), wireThreads = planeThreads(wire, team);
    s.addPlaneHalf(layer, kLayer, true, 0, layerThreads);
    s.barrier();
    // The wire's H from the first threads, the layer's H from the last.
    s.addPlaneHalf(wire, kWire, false, 0, wireThreads);
    // With a team of 8 and layerThreads 3, threads 5 to 7 take it; a thread in both ranges does
    // the wire's rows first.
    s.addPlaneHalf(layer, kLayer, false, team - layerThreads, layerThreads);
    s.barrier();
    if (antenna) s.addVolumeLowPlanes(*antenna, kAntenna);
    s.addPlaneHalf(wire, kWire, true, team - wireThreads, wireThreads);
    if (!antenna) return;
    s.barrier();
    s.addVolumeSlabs(*antenna, kAntenna);
}

}  // namespace

CoupledStep::CoupledStep(ArrayPlan& layer, ArrayPlan& wire, ArrayPlan& antenna)
    : plans_{&layer, &wire, &antenna}, schedule_(antenna.passThreads()), oneThread_(1) {
    addStep(schedule_, layer, wire, &antenna);
    addStep(oneThread_, layer, wire, &antenna);
}

void CoupledStep::useBlocks(BlockShape shape, int threads) {
    ArrayPlan& layer = *plans_[kLayer];
    ArrayPlan& wire = *plans_[kWire];
    const int team = schedule_.threads();
    // The plane worlds are small: a team only where their halves give it work.
    const int planeTeam = std::max(planeThreads(layer, team), planeThreads(wire, team));
    planeWorlds_ = Schedule(planeTeam), planeWorldsOne_ = Schedule(1);
    addStep(planeWorlds_, layer, wire, nullptr);
    addStep(planeWorldsOne_, layer, wire, nullptr);
    layer.prepareBlocks(shape.depth);
    wire.prepareBlocks(shape.depth);
    blocks_ = std::make_unique<WavefrontPass>(*plans_[kAntenna], shape, threads);
}

void CoupledStep::advancePlaneWorlds(int slot) {
    runSchedule(planeWorlds_, planeWorldsOne_, plans_);
    // Taken before the next call steps the plane worlds again, since their fields have moved on by
    // the time the antenna reaches this step.
    plans_[kAntenna]->captureIncident(slot);
    plans_[kLayer]->recordProbes(slot);
    plans_[kWire]->recordProbes(slot);
}

void CoupledStep::advanceAntennaBlock(int steps) { blocks_->advance(steps); }

void CoupledStep::writeBlockOutput(int slot) {
    for (ArrayPlan* plan : plans_) plan->writeBlockOutput(slot);
}

void CoupledStep::advance() {
    plans_[kAntenna]->exchangeUp();
    runSchedule(schedule_, oneThread_, plans_);
}
