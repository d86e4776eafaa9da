#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "cells/ArrayStencil.hpp"
#include "cells/DielectricArrays.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/LorentzRunArrays.hpp"
#include "cells/LorentzRunKernel.hpp"

// The Lorentz cells in the array engine. Their state is kept per pole count, one LorentzRunArrays
// for all the cells of one count, in index order; a cell's slot is its place among all the Lorentz
// cells, which names its pole count and its place among the cells of that count. A cell's
// coefficients are its material's weights (one entry per distinct set, which also fixes the pole
// count), so a run is of one material and its kernel reads the weights once per run. E goes
// through the run kernel of its pole count; H advances as in a dielectric of the material's hCoef.
class LorentzArrays {
public:
    void reserve(std::size_t cells) {
        group_.reserve(cells);
        local_.reserve(cells);
    }

    // Takes from the cell all that its slot needs, so that the cell may be given back at once (a
    // world made in chunks gives each chunk's cells back before the next is made): its pole
    // count's group, its place there, its material, and its state when that is not all zero.
    // Every Lorentz cell has the same hCoef (gDelT / MU0).
    GatheredCell gather(const LorentzCell& l) {
        const auto slot = static_cast<std::uint32_t>(group_.size());
        const std::uint32_t g = groupFor(l.numPoles);
        if (counts_.size() <= g) counts_.resize(g + 1, 0);
        group_.push_back(g);
        local_.push_back(static_cast<std::uint32_t>(counts_[g]++));
        hCoef_ = l.hCoef;
        const std::vector<double> weights = LorentzRunArrays::materialWeights(l);
        key_.assign(weights.size(), 0);
        for (std::size_t k = 0; k < weights.size(); ++k)
            key_[k] = std::bit_cast<std::uint64_t>(weights[k]);
        auto [at, added] =
            entries_.try_emplace(key_, static_cast<std::uint32_t>(materials_.size()));
        if (added) {
            materials_.push_back({g, weightValues_.size(), {}});
            weightValues_.insert(weightValues_.end(), weights.begin(), weights.end());
        }
        keepStateIfSet(slot, l);
        return {slot, at->second};
    }

    // Once every cell is gathered: the state of each pole count's cells, in index order.
    void gathered() {
        for (std::size_t g = 0; g < groups_.size(); ++g)
            arrays_.emplace_back(groups_[g], counts_[g]);
        for (std::size_t k = 0; k < keptSlots_.size(); ++k) {
            const std::uint32_t s = keptSlots_[k];
            const double* cell = keptValues_.data() + keptAt_[k];
            arrays_[group_[s]].loadState(local_[s], cell, cell + kCellStateValues);
        }
        std::vector<std::uint32_t>().swap(keptSlots_);
        std::vector<std::size_t>().swap(keptAt_);
        std::vector<double>().swap(keptValues_);
        for (Material& m : materials_)
            m.state = lorentz::withMaterial(arrays_[m.group].state(),
                                            weightValues_.data() + m.weights, groups_[m.group]);
    }

    template <bool E>
    void advance(const HalfStep& h, const ArrayRun& run) {
        const Material& m = materials_[run.coefficients];
        if constexpr (E)
            lorentz::advanceERun<true>(groups_[m.group], h.fx, h.fy, h.fz, h.ox, h.oy, h.oz, run.i0,
                                       run.i1, h.stencil, m.state, local_[run.first], h.dT);
        else
            DielectricArrays::advanceUniform<false>(h.fx, h.fy, h.fz, h.ox, h.oy, h.oz, run.i0,
                                                    run.i1, h.stencil, *m.state.hCoef);
    }

    // A correction's slot is the receiving cell's.
    static std::uint32_t injectionSlot(std::uint32_t slot, std::uint32_t) { return slot; }
    // An injected J replaces the stored one and acts in every later step; an injected M acts on H
    // as in a dielectric, of the hCoef every Lorentz cell has (gDelT / MU0, whatever its
    // material), so that no cell needs its own.
    void inject(double& field, int component, std::uint32_t slot, double value) {
        if (component < 3)
            arrays_[group_[slot]].injected(component, local_[slot]) = value;
        else
            dielectric::inject(field, value, hCoef_);
    }

    // Relative to a dielectric cell, as measured on one core over a volume of one material: about
    // 2 with one pole (as in the coupled case), 4.5 with three.
    static double workPerCell(bool) { return 2.0; }

    // The checkpoint's state, in the layout of LorentzCell::saveState.
    int statePoles(std::uint32_t slot) const { return groups_[group_[slot]]; }
    void saveState(std::uint32_t slot, double* cell, double* poles) const {
        arrays_[group_[slot]].saveState(local_[slot], cell, poles);
    }
    void loadState(std::uint32_t slot, const double* cell, const double* poles) {
        arrays_[group_[slot]].loadState(local_[slot], cell, poles);
    }

    template <class F>
    void forEachZeroedArray(F&&) {}
    // What the form will take for cells cells of poles poles in all, before the few bytes of each
    // pole count's columns (rounded to cache lines) and each material's weights: each cell's
    // state, group and place in it, and each pole's currents.
    static std::size_t bytesFor(std::size_t cells, std::size_t poles) {
        return cells * (LorentzRunArrays::valuesPerCell() * sizeof(double) +
                        2 * sizeof(std::uint32_t)) +
               poles * LorentzRunArrays::valuesPerPole() * sizeof(double);
    }
    std::size_t bytes() const {
        std::size_t n = (group_.size() + local_.size()) * sizeof(std::uint32_t) +
                        weightValues_.size() * sizeof(double);
        for (const LorentzRunArrays& a : arrays_) n += a.bytes();
        return n;
    }

private:
    // A material: the pole count's group, where its weights start in weightValues_, and the
    // state of its group with the material's weights, as its run kernel takes it.
    struct Material {
        std::uint32_t group;
        std::size_t weights;
        lorentz::RunState state;
    };
    std::uint32_t groupFor(int numPoles) {
        for (std::size_t g = 0; g < groups_.size(); ++g)
            if (groups_[g] == numPoles) return static_cast<std::uint32_t>(g);
        groups_.push_back(numPoles);
        return static_cast<std::uint32_t>(groups_.size() - 1);
    }

    std::vector<int> groups_;                   // the pole count of each group
    std::vector<LorentzRunArrays> arrays_;      // per group
    std::vector<std::uint32_t> group_, local_;  // per slot: its group, its place in the group
    std::map<std::vector<std::uint64_t>, std::uint32_t> entries_;  // weights' bits -> material
    std::vector<Material> materials_;
    std::vector<double> weightValues_;
    double hCoef_ = 0.0;  // every cell's
    // Keeps the state of the cell of slot, in the layout of its saveState, unless it is all zero
    // (as in every cell just made), which the arrays start with.
    void keepStateIfSet(std::uint32_t slot, const LorentzCell& l) {
        const std::size_t at = keptValues_.size();
        keptValues_.resize(at + kCellStateValues +
                           kPoleStateValues * static_cast<std::size_t>(l.numPoles));
        l.saveState(keptValues_.data() + at, keptValues_.data() + at + kCellStateValues);
        bool set = false;
        for (std::size_t k = at; k < keptValues_.size(); ++k) set = set || keptValues_[k] != 0.0;
        if (!set) {
            keptValues_.resize(at);
            return;
        }
        keptSlots_.push_back(slot);
        keptAt_.push_back(at);
    }
    // The values of a Lorentz cell's state beyond its fields, and per pole.
    static constexpr std::size_t kCellStateValues = LorentzCell::stateNames.size();
    static constexpr std::size_t kPoleStateValues = LorentzCell::poleStateNames.size();

    // Until gathered(): the slots whose state is not all zero with their state; the key being
    // looked up. The cells of each group.
    std::vector<std::uint32_t> keptSlots_;
    std::vector<std::size_t> keptAt_;
    std::vector<double> keptValues_;
    std::vector<std::uint64_t> key_;
    std::vector<std::size_t> counts_;
};
