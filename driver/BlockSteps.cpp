/*
 * Finds how many time steps can run before the nearest stopping point, comparing absolute step
 * numbers.
 */
#include "driver/BlockSteps.hpp"

#include <algorithm>

namespace {

// The first multiple of every after step.
std::int64_t nextMultiple(std::int64_t step, std::int64_t every) {
    // With every 1000, step 999 gives 1000 and step 1000 gives 2000.
    return (step / every + 1) * every;
}

}  // namespace

int stepsInBlock(std::int64_t step, int depth, std::int64_t lastStep, std::int64_t nextFrame,
                 std::int64_t checkpointEvery) {
    std::int64_t end = std::min(step + std::max(1, depth), lastStep);
    if (nextFrame > step) end = std::min(end, nextFrame);
    if (checkpointEvery > 0) end = std::min(end, nextMultiple(step, checkpointEvery));
    end = std::min(end, nextMultiple(step, kProgressEvery));
    // At least 1, even when step has reached lastStep.
    return static_cast<int>(std::max<std::int64_t>(1, end - step));
}
