#include "input/CellRecipes.hpp"

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/PMLCell.hpp"

void CellRecipes::reserve(std::size_t cells) {
    kinds_.reserve(cells);
    starts_.reserve(cells);
    values_.reserve(cells);
}

void CellRecipes::add(Kind kind, std::size_t objectSize, std::size_t objectAlign) {
    kinds_.push_back(kind);
    starts_.push_back(values_.size());
    arenaBytes_ = (arenaBytes_ + objectAlign - 1) / objectAlign * objectAlign + objectSize;
}

void CellRecipes::addDielectric(double epsr) {
    add(Kind::Dielectric, sizeof(DielectricECell), alignof(DielectricECell));
    values_.push_back(epsr);
}

void CellRecipes::addPML(double Sx, double Sy, double Sz, double Kx, double Ky, double Kz,
                         double epsr) {
    add(Kind::PML, sizeof(PMLCell), alignof(PMLCell));
    values_.insert(values_.end(), {Sx, Sy, Sz, Kx, Ky, Kz, epsr});
}

// Stored as the pole count followed by the three arrays, numPoles values each.
void CellRecipes::addLorentz(std::int32_t numPoles, const double* plasmon, const double* oscillator,
                             const double* damping) {
    add(Kind::Lorentz, sizeof(LorentzCell), alignof(LorentzCell));
    poleBytes_ += 12 * sizeof(double) * static_cast<std::size_t>(numPoles);  // twelve arrays
    values_.push_back(static_cast<double>(numPoles));
    values_.insert(values_.end(), plasmon, plasmon + numPoles);
    values_.insert(values_.end(), oscillator, oscillator + numPoles);
    values_.insert(values_.end(), damping, damping + numPoles);
}

Cell* CellRecipes::make(CellArena& arena, std::int32_t j) const {
    const auto at = static_cast<std::size_t>(j);
    const double* v = values_.data() + starts_[at];
    switch (kinds_[at]) {
        case Kind::Dielectric:
            return arena.make<DielectricECell>(v[0]);
        case Kind::PML:
            return arena.make<PMLCell>(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        case Kind::Lorentz: {
            const auto poles = static_cast<std::int32_t>(v[0]);
            return arena.make<LorentzCell>(poles, v + 1, v + 1 + poles, v + 1 + 2 * poles);
        }
    }
    return nullptr;
}
