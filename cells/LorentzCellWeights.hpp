#pragma once

#include <cstddef>
#include <vector>

#include "cells/LorentzCell.hpp"
#include "cells/LorentzRunKernel.hpp"

// Each slot's own weights (c1, c2, c3, hCoef, and alpha, xi and gamma of each pole), by quantity
// as lorentz::RunState takes them, pole k of slot s at k * stride + s: the input of the run
// kernels that read the weights cell by cell. The engine reads one material's weights per run and
// keeps none per cell; the kernel tests and benchmarks build these.
class LorentzCellWeights {
public:
    // Slot s takes the weights of *cellOf(s), for s in [0, cells); every cell has poles poles.
    template <class CellOf>
    LorentzCellWeights(std::size_t cells, int poles, std::size_t stride, CellOf cellOf) {
        for (std::vector<double>* a : {&alpha_, &xi_, &gamma_})
            a->resize(static_cast<std::size_t>(poles) * stride);
        for (std::size_t s = 0; s < cells; ++s) {
            const LorentzCell& c = *cellOf(s);
            c1_.push_back(c.c1), c2_.push_back(c.c2), c3_.push_back(c.c3);
            hCoef_.push_back(c.hCoef);
            for (int k = 0; k < poles; ++k) {
                const std::size_t q = static_cast<std::size_t>(k) * stride + s;
                alpha_[q] = c.alpha[k], xi_[q] = c.xi[k], gamma_[q] = c.gamma[k];
            }
        }
    }

    const double* hCoef() const { return hCoef_.data(); }

    // state with its weights' pointers set to these.
    lorentz::RunState into(lorentz::RunState state) const {
        state.c1 = c1_.data(), state.c2 = c2_.data(), state.c3 = c3_.data();
        state.hCoef = hCoef_.data();
        state.alpha = alpha_.data(), state.xi = xi_.data(), state.gamma = gamma_.data();
        return state;
    }

private:
    std::vector<double> c1_, c2_, c3_, hCoef_, alpha_, xi_, gamma_;
};
