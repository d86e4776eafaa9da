#pragma once

#include <cstddef>

#include "engine/WavefrontPass.hpp"

class ArrayPlan;

// The shape of the antenna's blocks of steps, chosen from the size of each core's own cache: a
// tile, depth + 2 planes of its rows, should fill about half of it, so that each byte fetched from
// memory serves about `depth` updates.
struct BlockChoice {
    BlockShape shape;
    std::size_t tileBytes = 0;   // what a tile holds through a block
    std::size_t cacheBytes = 0;  // the core's own cache
};

// The core's own (level 2) cache, as the system gives it; 512 KiB when it does not say.
std::size_t coreCacheBytes();

// For plan stepped by threads threads. depth > 0 asks for that depth, rows > 0 for that many rows
// per tile; otherwise each is chosen: the deepest block up to kDeepest whose tile of at least one
// row fits, and as many rows as fit, but no more than keep four tiles a thread.
BlockChoice chooseBlocks(const ArrayPlan& plan, int threads, std::size_t cacheBytes, int depth = 0,
                         int rows = 0);

constexpr int kDeepest = 16;
