#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cells/Cell.hpp"

// How a world's sweeps visit its cells. Within one sweep a material cell writes only its own state
// and reads only the other field family of its neighbours, so the cells may be visited in any order
// and by several threads at once. The plan groups the cell array into runs of one class, each swept
// with direct calls, and splits the array into one contiguous slice per thread.
class SweepPlan {
public:
    // Classifies every cell; call again whenever the cell array changes.
    void build(const std::vector<Cell*>& cells);

    // Runs updateE (updateH) of cells[0 .. count) as the plan describes; the results equal those
    // of calling each cell's virtual update in index order, bit for bit.
    void updateE(Cell* const* cells) const;
    void updateH(Cell* const* cells) const;

    // Runs updateE (updateH) of cells[lo .. hi) on the calling thread alone.
    void updateESlice(Cell* const* cells, std::size_t lo, std::size_t hi) const {
        sweepSlice<true>(cells, lo, hi);
    }
    void updateHSlice(Cell* const* cells, std::size_t lo, std::size_t hi) const {
        sweepSlice<false>(cells, lo, hi);
    }

    // The bricks' actions, face after face (faceStarts: where each face's bricks start, the end
    // last), the bricks of one face shared among the threads: they act on distinct cells, and
    // every action writes 0.0, so the results equal those of the list walked in order.
    void updateBricksE(Cell* const* bricks, const std::vector<std::int32_t>& faceStarts) const;
    void updateBricksH(Cell* const* bricks, const std::vector<std::int32_t>& faceStarts) const;

    // How many threads a pass over slabs of whole planes uses: as threadsFor says for the cells,
    // but no more than give each thread two of the planes.
    int threadsForSlabs(std::size_t cells, std::int32_t planes) const {
        return std::max(1, std::min(threadsFor(cells), planes / 2));
    }

    // How many threads a sweep of this many cells uses: as many as have minCellsPerThread cells
    // each, at most the OpenMP limit, at least one.
    int threadsFor(std::size_t cells) const;

    // Each thread gets at least this many cells: below it, waking and joining a thread costs more
    // than its share of the sweep saves.
    std::size_t minCellsPerThread = 16384;

private:
    struct Run {
        std::uint8_t kind;  // the cells' index in the list of material classes, or none
        std::size_t begin, end;
    };

    template <bool E>
    void sweepSlice(Cell* const* cells, std::size_t lo, std::size_t hi) const;
    template <bool E>
    void sweep(Cell* const* cells) const;
    template <bool E>
    void sweepBricks(Cell* const* bricks, const std::vector<std::int32_t>& faceStarts) const;

    std::vector<Run> runs_;
    std::size_t count_ = 0;
};
