/*
 * Sweeps a cell array by runs of neighbouring cells of one class, shared among threads, and the
 * boundary bricks face by face. The build step records only index ranges and classes, not
 * pointers, so the array given to a sweep must hold the same classes in the same order as the one
 * last built from. The template flag E selects the electric or the magnetic update throughout.
 */
#include "world/SweepPlan.hpp"

#include <algorithm>
#include <typeinfo>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "cells/MaterialClasses.hpp"

void SweepPlan::build(const std::vector<Cell*>& cells) {
    runs_.clear();
    count_ = cells.size();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const MaterialIndex kind = materialIndexOf(*cells[i]);
        // Only adjacent cells merge, so classes A A B A give three runs: [0, 2), [2, 3) and [3,
        // 4).
        if (!runs_.empty() && runs_.back().kind == kind)
            runs_.back().end = i + 1;
        else
            runs_.push_back({kind, i, i + 1});
    }
}

// Runs are sorted and leave no gaps, so a binary search finds the first one and each is clipped to
// the slice. With runs [0, 5) and [5, 9), the slice [3, 7) sweeps 3 to 5, then 5 to 7.
template <bool E>
void SweepPlan::sweepSlice(Cell* const* cells, std::size_t lo, std::size_t hi) const {
    // The first run that ends after lo.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), lo,
                                [](std::size_t i, const Run& r) { return i < r.end; });
    for (; run != runs_.end() && run->begin < hi; ++run) {
        const std::size_t begin = std::max(run->begin, lo), end = std::min(run->end, hi);
        Cell* const* first = cells + begin;
        const std::size_t n = end - begin;
        if (run->kind == kNotAMaterial) {
            for (std::size_t i = 0; i < n; ++i) E ? first[i]->updateE() : first[i]->updateH();
        } else {
            withMaterial(run->kind, [&]<class T>() {
                E ? CellSweep<T>::updateE(first, n) : CellSweep<T>::updateH(first, n);
            });
        }
    }
}

template <bool E>
void SweepPlan::sweep(Cell* const* cells) const {
    const int threads = threadsFor(count_);
    if (threads == 1) {
        sweepSlice<E>(cells, 0, count_);
        return;
    }
#pragma omp parallel num_threads(threads)
    {
#ifdef _OPENMP
        // The team may be smaller than requested, so the split uses its actual size; otherwise
        // some slices would go unswept.
        const std::size_t team = static_cast<std::size_t>(omp_get_num_threads());
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
#else
        const std::size_t team = 1, t = 0;
#endif
        // One thread's end is the next one's begin by the same formula: 10 cells on 3 threads give
        // [0, 3), [3, 6) and [6, 10).
        sweepSlice<E>(cells, count_ * t / team, count_ * (t + 1) / team);
    }
}

int SweepPlan::threadsFor(std::size_t cells) const {
#ifdef _OPENMP
    const std::size_t useful = std::max<std::size_t>(1, cells / minCellsPerThread);
    return static_cast<int>(
        std::min<std::size_t>(useful, static_cast<std::size_t>(omp_get_max_threads())));
#else
    (void)cells;
    return 1;
#endif
}

template <bool E>
void SweepPlan::sweepBricks(Cell* const* bricks,
                            const std::vector<std::int32_t>& faceStarts) const {
    for (std::size_t f = 0; f + 1 < faceStarts.size(); ++f) {
        const std::int32_t first = faceStarts[f], end = faceStarts[f + 1];
        // Chosen for each face, so a small face stays on one thread. The loop's closing barrier
        // finishes a face before the next begins.
        const int threads = threadsFor(static_cast<std::size_t>(end - first));
#pragma omp parallel for num_threads(threads) schedule(static)
        for (std::int32_t b = first; b < end; ++b) E ? bricks[b]->updateE() : bricks[b]->updateH();
    }
}

void SweepPlan::updateBricksE(Cell* const* bricks,
                              const std::vector<std::int32_t>& faceStarts) const {
    sweepBricks<true>(bricks, faceStarts);
}
void SweepPlan::updateBricksH(Cell* const* bricks,
                              const std::vector<std::int32_t>& faceStarts) const {
    sweepBricks<false>(bricks, faceStarts);
}

void SweepPlan::updateE(Cell* const* cells) const { sweep<true>(cells); }
void SweepPlan::updateH(Cell* const* cells) const { sweep<false>(cells); }
