#pragma once

#include <cstddef>
#include <vector>

#include "cells/LorentzCell.hpp"
#include "cells/LorentzRunKernel.hpp"

// The state of a set of Lorentz cells that all have the same number of poles, by quantity, as the
// run kernels of cells/LorentzRunKernel.hpp take it: slot s of the set is one cell. The weights
// are not kept per cell: a run is of one material, whose weights (materialWeights) its kernel
// reads once. Sized once, when an engine is compiled; nothing is allocated afterwards.
class LorentzRunArrays {
public:
    LorentzRunArrays(int numPoles, std::size_t cells);
    LorentzRunArrays(const LorentzRunArrays&) = delete;  // values_ points into storage_
    LorentzRunArrays& operator=(const LorentzRunArrays&) = delete;
    LorentzRunArrays(LorentzRunArrays&&) = default;  // the moved vector keeps its buffer
    LorentzRunArrays& operator=(LorentzRunArrays&&) = default;

    int numPoles() const { return numPoles_; }
    std::size_t cells() const { return cells_; }
    std::size_t bytes() const { return storage_.size() * sizeof(double); }
    // The values kept of each cell, and of each of its poles.
    static constexpr std::size_t valuesPerCell() { return kCellColumns; }
    static constexpr std::size_t valuesPerPole() { return kQuantities; }
    // What bytes() will be for cells cells of numPoles poles each.
    static std::size_t bytesFor(int numPoles, std::size_t cells) {
        return (kCellColumns + kQuantities * static_cast<std::size_t>(numPoles)) *
                   strideFor(cells) * sizeof(double) +
               kAlignment;
    }
    // Values between one column and the next: cells() rounded up to whole cache lines, and an odd
    // number of lines, so that the columns a kernel streams together start in different sets of
    // the caches instead of all at one offset of a page.
    static std::size_t strideFor(std::size_t cells) {
        const std::size_t lines = (cells + 7) / 8;
        return 8 * (lines % 2 == 1 ? lines : lines + 1);
    }

    // Slot s takes cell's state (cell.numPoles must be numPoles()).
    void gather(std::size_t s, const LorentzCell& cell);

    // Slot s's state in the layout of LorentzCell::saveState and loadState.
    void saveState(std::size_t s, double* cell, double* poles) const;
    void loadState(std::size_t s, const double* cell, const double* poles);

    // The injected current of component c (0..2: Jx, Jy, Jz) of slot s, which stays in force.
    double& injected(int c, std::size_t s) { return column(kJxSrc + c)[s]; }
    // Pointers into the arrays, for the kernels; the weights' pointers are null, for
    // lorentz::withMaterial to fill in.
    lorentz::RunState state();

    // The weights of cell's material as lorentz::withMaterial takes them, for runs of cells that
    // share them: c1, c2, c3, hCoef, then alpha, xi and gamma of each pole.
    static std::vector<double> materialWeights(const LorentzCell& cell);

private:
    // The per-cell columns, then per pole quantity numPoles columns, each stride_ apart.
    enum Column {
        kExPrev,
        kEyPrev,
        kEzPrev,
        kJxSrc,
        kJySrc,
        kJzSrc,
        kCellColumns
    };
    enum PoleQuantity {
        kJx,
        kJy,
        kJz,
        kJxPrev,
        kJyPrev,
        kJzPrev,
        kQuantities
    };
    // The storage's slack, for the columns to start at a cache line boundary.
    static constexpr std::size_t kAlignment = 8 * sizeof(double);
    double* column(int c) { return values_ + static_cast<std::size_t>(c) * stride_; }
    const double* column(int c) const { return values_ + static_cast<std::size_t>(c) * stride_; }
    // Quantity q of pole 0; pole k follows at k * stride_.
    double* pole(int q) { return column(kCellColumns + q * numPoles_); }
    const double* pole(int q) const { return column(kCellColumns + q * numPoles_); }

    int numPoles_;
    std::size_t cells_, stride_;
    std::vector<double> storage_;
    double* values_;  // the first cache line boundary in storage_
};
