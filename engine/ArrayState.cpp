// The plan's state beyond the six fields, in the layout each class's objects save and load it.
#include <algorithm>

#include "engine/ArrayPlan.hpp"

int ArrayPlan::statePoles(MaterialIndex kind, std::uint32_t slot) const {
    return kind == materialIndex<LorentzCell>() ? lorentz_[slot].numPoles : 0;
}

void ArrayPlan::saveState(MaterialIndex kind, std::uint32_t slot, double* cell,
                          double* poles) const {
    if (kind == materialIndex<PMLCell>()) {
        const Doubles* const flux[] = {&Dx_, &Dy_, &Dz_, &Bx_, &By_, &Bz_};
        for (int k = 0; k < 6; ++k) cell[k] = (*flux[k])[slot];
    } else if (kind == materialIndex<LorentzCell>()) {
        const LorentzState& s = lorentz_[slot];
        const double values[] = {s.ExPrev, s.EyPrev, s.EzPrev, s.JxSrc, s.JySrc, s.JzSrc};
        std::copy(std::begin(values), std::end(values), cell);
        // Jx .. JzPrev are the first six of the cell's twelve pole arrays.
        const double* p = poleValues_.data() + s.poles;
        std::copy(p, p + 6 * static_cast<std::size_t>(s.numPoles), poles);
    }
}

void ArrayPlan::loadState(MaterialIndex kind, std::uint32_t slot, const double* cell,
                          const double* poles) {
    if (kind == materialIndex<PMLCell>()) {
        Doubles* const flux[] = {&Dx_, &Dy_, &Dz_, &Bx_, &By_, &Bz_};
        for (int k = 0; k < 6; ++k) (*flux[k])[slot] = cell[k];
    } else if (kind == materialIndex<LorentzCell>()) {
        LorentzState& s = lorentz_[slot];
        s.ExPrev = cell[0], s.EyPrev = cell[1], s.EzPrev = cell[2];
        s.JxSrc = cell[3], s.JySrc = cell[4], s.JzSrc = cell[5];
        double* p = poleValues_.data() + s.poles;
        std::copy(poles, poles + 6 * static_cast<std::size_t>(s.numPoles), p);
    }
}
