#include "input/CellRecipes.hpp"

#include <type_traits>

namespace {

// How a class's cell is made from the arguments its recipe stored.
Cell* makeFrom(std::type_identity<DielectricECell>, CellArena& arena, const double* v) {
    return arena.make<DielectricECell>(v[0]);
}

Cell* makeFrom(std::type_identity<PMLCell>, CellArena& arena, const double* v) {
    return arena.make<PMLCell>(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

// Stored as the pole count followed by the three arrays, numPoles values each.
Cell* makeFrom(std::type_identity<LorentzCell>, CellArena& arena, const double* v) {
    const auto poles = static_cast<std::int32_t>(v[0]);
    return arena.make<LorentzCell>(poles, v + 1, v + 1 + poles, v + 1 + 2 * poles);
}

}  // namespace

void CellRecipes::reserve(std::size_t cells) {
    kinds_.reserve(cells);
    starts_.reserve(cells);
    values_.reserve(cells);
}

template <class T>
void CellRecipes::add() {
    kinds_.push_back(materialIndex<T>());
    starts_.push_back(values_.size());
    arenaBytes_ = (arenaBytes_ + alignof(T) - 1) / alignof(T) * alignof(T) + sizeof(T);
}

void CellRecipes::addDielectric(double epsr) {
    add<DielectricECell>();
    values_.push_back(epsr);
}

void CellRecipes::addPML(double Sx, double Sy, double Sz, double Kx, double Ky, double Kz,
                         double epsr) {
    add<PMLCell>();
    values_.insert(values_.end(), {Sx, Sy, Sz, Kx, Ky, Kz, epsr});
}

void CellRecipes::addLorentz(std::int32_t numPoles, const double* plasmon, const double* oscillator,
                             const double* damping) {
    add<LorentzCell>();
    poleBytes_ += 12 * sizeof(double) * static_cast<std::size_t>(numPoles);  // twelve arrays
    values_.push_back(static_cast<double>(numPoles));
    values_.insert(values_.end(), plasmon, plasmon + numPoles);
    values_.insert(values_.end(), oscillator, oscillator + numPoles);
    values_.insert(values_.end(), damping, damping + numPoles);
}

std::size_t CellRecipes::cellBytes(std::size_t j) const {
    return withMaterial(kinds_[j], []<class T>() {
        return (sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T);
    });
}

std::size_t CellRecipes::poleBytes(std::size_t j) const {
    if (kinds_[j] != materialIndex<LorentzCell>()) return 0;
    return 12 * sizeof(double) * static_cast<std::size_t>(values_[starts_[j]]);
}

Cell* CellRecipes::make(CellArena& arena, std::int32_t j) const {
    const auto at = static_cast<std::size_t>(j);
    const double* v = values_.data() + starts_[at];
    return withMaterial(kinds_[at],
                        [&]<class T>() { return makeFrom(std::type_identity<T>{}, arena, v); });
}
