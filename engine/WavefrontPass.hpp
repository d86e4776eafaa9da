#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class ArrayPlan;

// How a volume world goes through a block of steps: up to `depth` steps at a time, in tiles of
// about `rowsPerTile` rows of every plane.
struct BlockShape {
    int depth = 1;
    std::int32_t rowsPerTile = 1;
};

// A volume plan advanced through a block of several steps while each tile of its rows is in the
// core's cache, instead of the whole world streamed from memory once a step; the same numbers, bit
// for bit, as the block's steps one after the other.
//
// A cell's E update at step t reads the H of step t - 1 of its own cell and of its back
// neighbours (y - 1, z - 1); its H update the E of step t of its own cell and of its front
// neighbours (y + 1, z + 1). So tile j takes, at step t of the block, the E of rows
// [a_j - t, a_{j+1} - t) and the H of rows one lower, [a_j - t - 1, a_{j+1} - t - 1): each step
// its rows slide one row down, onto what the tile below has left, and away from what the tile
// above still reads. Through the planes it goes in waves: wave w advances, for t = 0, 1, ...,
// the E of plane w - t and then the H of plane w - t - 1, so that each plane's step t follows its
// step t - 1 and the step t of the plane below and above as the fused pass does.
//
// Tile j reads, in wave w, what tile j - 1 wrote in waves up to w, and nothing that tile j - 1
// writes later; tile j - 1 reads nothing that tile j writes before wave w + 1. So the threads take
// the tiles in order, each tile waits in each wave for the tile below to be through it, and every
// tile above may lag any number of waves: a pipeline down the rows. A tile of a few rows through
// depth + 2 planes stays in the core's own cache; its edge rows pass to the next tile through the
// shared one. Between blocks the tiles' rows jump back up, so a block ends with the whole team.
//
// The corrections of step t read slot t of the block's incident values, and the probe records of
// step t are taken as the rows that hold a probe reach step t (ArrayPlan::prepareBlocks).
class WavefrontPass {
public:
    WavefrontPass(ArrayPlan& plan, BlockShape shape, int threads);

    // Steps 1 .. steps (at most the shape's depth) of a block, the incident values of each in its
    // slot of the plan.
    void advance(int steps);

    BlockShape shape() const { return shape_; }
    int threads() const { return threads_; }
    std::int32_t tiles() const { return tiles_; }
    // The fewest and the most rows of a tile.
    std::int32_t fewestRows() const;
    std::int32_t mostRows() const;

private:
    void runTiles(int steps);
    void runTile(std::int32_t tile, int steps);
    // Row where tile j starts at the block's first step (tiles 0 and `tiles_` reach past either
    // end): half a block above where tiles of the same work would start, so that on average
    // through the block each tile keeps its share.
    std::int32_t tileStart(std::int32_t tile) const;

    ArrayPlan& plan_;
    BlockShape shape_;
    int threads_;
    std::int32_t tiles_;
    // Per tile, the waves it is through in this block; the next tile to take.
    // Each on a cache line of its own, so that one tile's progress does not disturb the others'.
    struct alignas(64) Progress {
        std::atomic<std::int32_t> waves{0};
    };
    std::unique_ptr<Progress[]> through_;
    std::atomic<std::int32_t> next_{0};
};
