#pragma once

#include <cstddef>
#include <vector>

#include "cells/LorentzCell.hpp"
#include "cells/LorentzRunKernel.hpp"

// The state of a set of Lorentz cells that all have the same number of poles, by quantity, as the
// run kernels of cells/LorentzRunKernel.hpp take it: slot s of the set is one cell. Sized once,
// when an engine is compiled; nothing is allocated afterwards.
class LorentzRunArrays {
public:
    LorentzRunArrays(int numPoles, std::size_t cells);

    int numPoles() const { return numPoles_; }
    std::size_t cells() const { return cells_; }

    // Slot s takes cell's state and weights (cell.numPoles must be numPoles()).
    void gather(std::size_t s, const LorentzCell& cell);

    // Slot s's state in the layout of LorentzCell::saveState and loadState.
    void saveState(std::size_t s, double* cell, double* poles) const;
    void loadState(std::size_t s, const double* cell, const double* poles);

    // The injected current of component c (0..2: Jx, Jy, Jz) of slot s, which stays in force.
    double& injected(int c, std::size_t s) { return column(kJxSrc + c)[s]; }
    // The coefficient of slot s's injected M, and of its H update.
    double hCoef(std::size_t s) const { return column(kHCoef)[s]; }

    // Pointers into the arrays, for the kernels.
    lorentz::RunState state();

private:
    // The per-cell columns, then per pole quantity numPoles columns, each cells_ long.
    enum Column {
        kExPrev, kEyPrev, kEzPrev, kJxSrc, kJySrc, kJzSrc, kC1, kC2, kC3, kHCoef, kCellColumns
    };
    enum PoleQuantity { kJx, kJy, kJz, kJxPrev, kJyPrev, kJzPrev, kAlpha, kXi, kGamma, kQuantities };
    double* column(int c) { return values_.data() + static_cast<std::size_t>(c) * cells_; }
    const double* column(int c) const {
        return values_.data() + static_cast<std::size_t>(c) * cells_;
    }
    // Quantity q of pole 0; pole k follows at k * cells_.
    double* pole(int q) { return column(kCellColumns + q * numPoles_); }
    const double* pole(int q) const { return column(kCellColumns + q * numPoles_); }

    int numPoles_;
    std::size_t cells_;
    std::vector<double> values_;
};
