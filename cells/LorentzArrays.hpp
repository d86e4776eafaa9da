#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "cells/ArrayStencil.hpp"
#include "cells/LorentzCell.hpp"

// The Lorentz cells in the array engine: per cell (its slot is its place among the Lorentz cells,
// in index order) its state and coefficients, and its twelve pole arrays one after the other in
// one array of all the cells' poles. A cell's E goes one cell at a time with its poles; its H
// advances as in a dielectric.
class LorentzArrays {
public:
    void reserve(std::size_t cells) { cells_.reserve(cells); }

    GatheredCell gather(const LorentzCell& l) {
        const auto slot = static_cast<std::uint32_t>(cells_.size());
        cells_.push_back({l.ExPrev, l.EyPrev, l.EzPrev, l.JxSrc, l.JySrc, l.JzSrc, l.c1, l.c2, l.c3,
                          l.hCoef, poleValues_.size(), l.numPoles});
        const double* arrays[] = {l.Jx,     l.Jy,     l.Jz,     l.JxPrev, l.JyPrev, l.JzPrev,
                                  l.JxNext, l.JyNext, l.JzNext, l.alpha,  l.xi,     l.gamma};
        for (const double* a : arrays) poleValues_.insert(poleValues_.end(), a, a + l.numPoles);
        return {slot, 0};
    }

    template <bool E>
    void advance(const HalfStep& h, const ArrayRun& run) {
        const Stencil& st = h.stencil;
        if constexpr (E) {
            for (std::size_t i = run.i0, p = run.first; i < run.i1; ++i, ++p) {
                State& s = cells_[p];
                double xNext, yNext, zNext;
                lorentz::advanceE(h.fx[i], h.fy[i], h.fz[i], s.ExPrev, s.EyPrev, s.EzPrev, xNext,
                                  yNext, zNext, s.JxSrc, s.JySrc, s.JzSrc, polesOf(s), s.c1, s.c2,
                                  s.c3, h.dT, curlHOfOne(h.ox, h.oy, h.oz, i, st));
            }
        } else {
            for (std::size_t i = run.i0, p = run.first; i < run.i1; ++i, ++p)
                dielectric::advance(h.fx[i], h.fy[i], h.fz[i],
                                    curlEOfOne(h.ox, h.oy, h.oz, i, st), cells_[p].hCoef);
        }
    }

    // A correction's slot is the receiving cell's.
    static std::uint32_t injectionSlot(std::uint32_t slot, std::uint32_t) { return slot; }
    // An injected J replaces the stored one and acts in every later step; an injected M acts on H
    // as in a dielectric.
    void inject(double& field, int component, std::uint32_t slot, double value) {
        State& s = cells_[slot];
        double* const sources[3] = {&s.JxSrc, &s.JySrc, &s.JzSrc};
        if (component < 3)
            *sources[component] = value;
        else
            dielectric::inject(field, value, s.hCoef);
    }

    // Relative to a dielectric cell, as measured on one core at N = 200: one at a time with its
    // poles, about 6.
    static double workPerCell(bool) { return 6.0; }

    // The checkpoint's state, in the layout of LorentzCell::saveState.
    int statePoles(std::uint32_t slot) const { return cells_[slot].numPoles; }
    void saveState(std::uint32_t slot, double* cell, double* poles) const {
        const State& s = cells_[slot];
        const double values[] = {s.ExPrev, s.EyPrev, s.EzPrev, s.JxSrc, s.JySrc, s.JzSrc};
        std::copy(std::begin(values), std::end(values), cell);
        // Jx .. JzPrev are the first six of the cell's twelve pole arrays.
        const double* p = poleValues_.data() + s.poles;
        std::copy(p, p + 6 * static_cast<std::size_t>(s.numPoles), poles);
    }
    void loadState(std::uint32_t slot, const double* cell, const double* poles) {
        State& s = cells_[slot];
        s.ExPrev = cell[0], s.EyPrev = cell[1], s.EzPrev = cell[2];
        s.JxSrc = cell[3], s.JySrc = cell[4], s.JzSrc = cell[5];
        double* p = poleValues_.data() + s.poles;
        std::copy(poles, poles + 6 * static_cast<std::size_t>(s.numPoles), p);
    }

    template <class F>
    void forEachZeroedArray(F&&) {}
    std::size_t bytes() const {
        return cells_.size() * sizeof(State) + poleValues_.size() * sizeof(double);
    }

private:
    struct State {
        double ExPrev, EyPrev, EzPrev;
        double JxSrc, JySrc, JzSrc;
        double c1, c2, c3, hCoef;
        std::size_t poles;  // where its twelve pole arrays start in poleValues_
        int numPoles;
    };
    lorentz::Poles polesOf(State& s) {
        double* p = poleValues_.data() + s.poles;
        const auto n = static_cast<std::size_t>(s.numPoles);
        return {s.numPoles, p,         p + n,     p + 2 * n, p + 3 * n,  p + 4 * n, p + 5 * n,
                p + 6 * n,  p + 7 * n, p + 8 * n, p + 9 * n, p + 10 * n, p + 11 * n};
    }

    std::vector<State> cells_;
    std::vector<double> poleValues_;
};
