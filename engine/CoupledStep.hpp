#pragma once

#include <cstddef>
#include <memory>

#include "engine/Schedule.hpp"
#include "engine/WavefrontPass.hpp"

class ArrayPlan;

// One time step of the three worlds of a run, each on its array plan, in one parallel region:
// the layer's E (with its TE source), then the wire's corrections and H beside the layer's H (with
// its TM source), then the wire's E beside the lowest plane of each of the antenna's slabs, then
// the rest of the antenna's fused pass. Each barrier between them is one the data needs: the
// wire's H reads the layer's new E, the wire's E the layer's new H and the wire's new H, the
// antenna's E corrections the wire's new H and its H corrections the wire's new E.
class CoupledStep {
public:
    CoupledStep(ArrayPlan& layer, ArrayPlan& wire, ArrayPlan& antenna);

    // The step; split among ranks, each rank steps the whole plane worlds and its antenna slab.
    void advance();

    std::size_t barriersPerStep() const { return schedule_.barriers(); }

    // Blocks of steps: the antenna feeds no world, so the plane worlds may run a block's steps
    // ahead of it, each leaving its incident values in the block's slot for that step, and the
    // antenna then goes through the block in one WavefrontPass.
    void useBlocks(BlockShape shape, int threads);
    const WavefrontPass* blocks() const { return blocks_.get(); }
    // The layer's and the wire's step, the incident values and the probe records of which go to
    // slot `slot`.
    void advancePlaneWorlds(int slot);
    // The antenna's steps 1 .. steps of the block, as the plane worlds left them.
    void advanceAntennaBlock(int steps);
    // The three worlds' probe records of step `slot` of the block, to their files.
    void writeBlockOutput(int slot);

    // A plane world's half goes to as many threads as get this many cells each, at least one:
    // the team is awake already, so a share costs only its wait at the next barrier.
    static constexpr std::size_t kPlaneCellsPerThread = 4096;

private:
    ArrayPlan* plans_[3];
    Schedule schedule_, oneThread_;
    Schedule planeWorlds_, planeWorldsOne_;
    std::unique_ptr<WavefrontPass> blocks_;
};
