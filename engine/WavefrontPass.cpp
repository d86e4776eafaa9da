/*
 * Advances a plan through a block of steps by handing out tiles of rows to threads. advance resets
 * the progress counters and starts the team, runTiles takes tile numbers in rising order, and
 * runTile goes through the waves, holding each back until the tile below has finished the same
 * one.
 */
#include "engine/WavefrontPass.hpp"

#include <algorithm>
#include <climits>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/ArrayPlan.hpp"

namespace {

// Waits until flag holds at least value: a short spin, then giving the core away, so that a team
// larger than the machine's cores still moves.
void waitFor(const std::atomic<std::int32_t>& flag, std::int32_t value) {
    // Acquire pairs with the release store that ends each wave in runTile, so the rows written
    // before that store are visible once this loop ends.
    for (int spins = 0; flag.load(std::memory_order_acquire) < value; ++spins) {
        if (spins < 4096) {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace

WavefrontPass::WavefrontPass(ArrayPlan& plan, BlockShape shape, int threads)
    : plan_(plan), shape_(shape), threads_(std::max(1, threads)) {
    const std::int32_t ny = plan.rowsPerPlane();
    shape_.depth = std::max(1, shape_.depth);
    shape_.rowsPerTile = std::clamp(shape_.rowsPerTile, 1, ny);
    // A whole number of tiles a thread, so that no thread takes one more than the others while
    // they wait at the block's end; each tile of about the same work.
    const std::int32_t team = std::min(threads_, ny);
    // Rounds to the nearest whole count: 100 rows, 4 threads and 8 rows per tile give (100 + 16) /
    // 32 = 3 tiles a thread, so 12 tiles.
    const std::int32_t perThread =
        std::max(1, (ny + team * shape_.rowsPerTile / 2) / (team * shape_.rowsPerTile));
    tiles_ = std::min(ny, team * perThread);
    through_ = std::make_unique<Progress[]>(static_cast<std::size_t>(tiles_));
    threads_ = std::min(threads_, static_cast<int>(tiles_));
    plan.prepareBlocks(shape_.depth);
}

std::int32_t WavefrontPass::tileStart(std::int32_t tile) const {
    // Halved so that subtracting the step in runTile cannot overflow; the rows are clamped to 0
    // and ny there.
    if (tile <= 0) return INT_MIN / 2;
    if (tile >= tiles_) return INT_MAX / 2;
    return plan_.rowStartOf(tile, tiles_) + (shape_.depth - 1) / 2;
}

std::int32_t WavefrontPass::fewestRows() const {
    std::int32_t fewest = plan_.rowsPerPlane();
    for (std::int32_t j = 0; j < tiles_; ++j)
        fewest = std::min(fewest, plan_.rowStartOf(j + 1, tiles_) - plan_.rowStartOf(j, tiles_));
    return fewest;
}

std::int32_t WavefrontPass::mostRows() const {
    std::int32_t most = 0;
    for (std::int32_t j = 0; j < tiles_; ++j)
        most = std::max(most, plan_.rowStartOf(j + 1, tiles_) - plan_.rowStartOf(j, tiles_));
    return most;
}

void WavefrontPass::advance(int steps) {
    steps = std::clamp(steps, 1, shape_.depth);
    for (std::int32_t j = 0; j < tiles_; ++j) through_[j].waves.store(0, std::memory_order_relaxed);
    next_.store(0, std::memory_order_relaxed);
    if (threads_ == 1) return runTiles(steps);
#pragma omp parallel num_threads(threads_)
    runTiles(steps);
}

void WavefrontPass::runTiles(int steps) {
    for (;;) {
        // A tile waits only for the one below, which was handed out before it, so the threads
        // cannot lock each other up, even when there are fewer of them than tiles.
        const std::int32_t tile = next_.fetch_add(1, std::memory_order_relaxed);
        if (tile >= tiles_) return;
        runTile(tile, steps);
    }
}

void WavefrontPass::runTile(std::int32_t tile, int steps) {
    const Slab slab = plan_.slab();
    const std::int32_t ny = plan_.rowsPerPlane(), planes = slab.z1 - slab.z0;
    const std::int32_t a = tileStart(tile), b = tileStart(tile + 1);
    // The last H, of the top plane at the last step, falls in wave planes + steps - 1: 3 planes
    // and 2 steps take waves 0 to 4.
    const std::int32_t waves = planes + steps;
    std::atomic<std::int32_t>* const below = tile > 0 ? &through_[tile - 1].waves : nullptr;
    for (std::int32_t w = 0; w < waves; ++w) {
        if (below) waitFor(*below, w + 1);
        // Steps must rise within a wave: step t + 1 advances the E of plane w - t - 1, whose H
        // step t has just written.
        for (int t = 0; t < steps; ++t) {
            const std::int32_t ze = w - t, zh = w - t - 1;
            if (ze >= 0 && ze < planes) {
                const std::int32_t y0 = std::max(0, a - t), y1 = std::min(ny, b - t);
                if (y0 < y1) {
                    plan_.injectERows(slab.z0 + ze, y0, y1, plan_.incidentSlot(t));
                    plan_.advanceERows(slab.z0 + ze, y0, y1);
                }
            }
            if (zh >= 0 && zh < planes) {
                const std::int32_t y0 = std::max(0, a - t - 1), y1 = std::min(ny, b - t - 1);
                if (y0 < y1) {
                    plan_.advanceHRows(slab.z0 + zh, y0, y1, plan_.incidentSlot(t));
                    // Recorded at once, since the next step of this same wave changes the E of
                    // these rows.
                    plan_.recordProbes(slab.z0 + zh, y0, y1, t);
                }
            }
        }
        through_[tile].waves.store(w + 1, std::memory_order_release);
    }
}
