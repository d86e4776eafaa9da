#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cells/ArrayStencil.hpp"
#include "cells/DielectricECell.hpp"

// The dielectric cells in the array engine: no state of their own beyond the fields, and a small
// table of coefficient pairs, one entry per distinct pair, that a run of one entry holds in
// registers.
class DielectricArrays {
public:
    void reserve(std::size_t) {}

    // The cell's entry of the table; the dielectric cells have no slots.
    GatheredCell gather(const DielectricECell& d) {
        auto [at, added] = entries_.try_emplace(
            {std::bit_cast<std::uint64_t>(d.eCoef), std::bit_cast<std::uint64_t>(d.hCoef)},
            static_cast<std::uint32_t>(eCoef_.size()));
        if (added) eCoef_.push_back(d.eCoef), hCoef_.push_back(d.hCoef);
        return {0, at->second};
    }

    // A run of one entry: F from the curl of O. One loop without branches, vectorised along x.
    template <bool E>
    void advance(const HalfStep& h, const ArrayRun& run) const {
        advanceUniform<E>(h.fx, h.fy, h.fz, h.ox, h.oy, h.oz, run.i0, run.i1, h.stencil,
                          E ? eCoef_[run.coefficients] : hCoef_[run.coefficients]);
    }

    // A correction's slot is the receiving cell's entry.
    static std::uint32_t injectionSlot(std::uint32_t, std::uint32_t coefficients) {
        return coefficients;
    }
    // An injected current on component (0..5: Jx, Jy, Jz, Mx, My, Mz) of the cell at slot.
    void inject(double& field, int component, std::uint32_t slot, double value) const {
        dielectric::inject(field, value, component < 3 ? eCoef_[slot] : hCoef_[slot]);
    }

    // The relative cost of a cell update, the unit of the others.
    static double workPerCell(bool) { return 1.0; }

    // No state beyond the fields.
    int statePoles(std::uint32_t) const { return 0; }
    void saveState(std::uint32_t, double*, double*) const {}
    void loadState(std::uint32_t, const double*, const double*) {}

    template <class F>
    void forEachZeroedArray(F&&) {}
    // Nothing per cell: what the form takes does not grow with its cells.
    static constexpr std::size_t bytesPerCell() { return 0; }
    std::size_t bytes() const { return (eCoef_.size() + hCoef_.size()) * sizeof(double); }

    // A run of cells of one coefficient: F from the curl of G over field indices [i0, i1). Also
    // the H half of cells that advance H as a dielectric does.
    template <bool E>
    __attribute__((noinline)) static void advanceUniform(
        double* __restrict fx, double* __restrict fy, double* __restrict fz,
        const double* __restrict gx, const double* __restrict gy, const double* __restrict gz,
        std::size_t i0, std::size_t i1, const Stencil stencil, double coef) {
        const Stencil s = stencil;  // a copy the stores cannot alias
        for (std::size_t i = i0; i < i1; ++i) {
            if constexpr (E)
                dielectric::advance(fx[i], fy[i], fz[i], curlH(gx, gy, gz, i, s), coef);
            else
                dielectric::advance(fx[i], fy[i], fz[i], curlE(gx, gy, gz, i, s), coef);
        }
    }

private:
    struct PairHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
            return static_cast<std::size_t>(k.first * 0x9e3779b97f4a7c15ull ^ k.second);
        }
    };
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t, PairHash> entries_;
    std::vector<double> eCoef_, hCoef_;  // one entry per distinct pair
};
