#pragma once

#include <cstdint>

// What happens between steps of the run at fixed steps: the progress line and the divergence
// check, every kProgressEvery steps.
constexpr std::int32_t kProgressEvery = 1000;

// The steps of the run's next block after step `step`: up to depth of them, ending no later than
// the last step, the next snapshot frame (nextFrame, or none when it is not after step), the next
// checkpoint (every checkpointEvery steps, none when 0) and the next progress line, so that each of
// them finds every world at its step.
int stepsInBlock(std::int64_t step, int depth, std::int64_t lastStep, std::int64_t nextFrame,
                 std::int64_t checkpointEvery);
