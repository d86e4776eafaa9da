/*
 * Stores each cell's recipe as a kind and a run of numbers, and builds the cell from them on
 * request. The public adds append a whole recipe and then call keepOrShare, which, when sharing is
 * on, looks it up in a hash table and takes it back if an equal one is kept. The byte totals
 * follow the kept recipes only.
 */
#include "input/CellRecipes.hpp"

#include <bit>
#include <type_traits>

namespace {

// How a class's cell is made from the arguments its recipe stored.
Cell* makeFrom(std::type_identity<DielectricECell>, CellArena& arena, const double* v) {
    return arena.make<DielectricECell>(v[0]);
}

Cell* makeFrom(std::type_identity<PMLCell>, CellArena& arena, const double* v) {
    // The order is the one in which addPML stores the values, and the two must change together.
    return arena.make<PMLCell>(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

// Stored as the pole count followed by the three arrays, numPoles values each.
Cell* makeFrom(std::type_identity<LorentzCell>, CellArena& arena, const double* v) {
    const auto poles = static_cast<std::int32_t>(v[0]);
    // With 2 poles the arrays start at v + 1, v + 3 and v + 5, in the order addLorentz appends
    // them.
    return arena.make<LorentzCell>(poles, v + 1, v + 1 + poles, v + 1 + 2 * poles);
}

}  // namespace

void CellRecipes::reserve(std::size_t cells) {
    // Shared, the recipes are few and the numbers are what grows with the cells.
    if (sharing_) return numbers_.reserve(cells);
    kinds_.reserve(cells);
    starts_.reserve(cells);
    values_.reserve(cells);
}

template <class T>
void CellRecipes::add() {
    kinds_.push_back(materialIndex<T>());
    // The start is taken before the caller appends its numbers, so add must come first.
    starts_.push_back(values_.size());
    // Rounds up to T's alignment before adding its size: at 20 bytes with an alignment of 8, the
    // cell starts at 24.
    arenaBytes_ = (arenaBytes_ + alignof(T) - 1) / alignof(T) * alignof(T) + sizeof(T);
}

void CellRecipes::addDielectric(double epsr) {
    // Both totals are noted before add changes them, so that keepOrShare can put them back.
    const std::size_t arena = arenaBytes_, poles = poleBytes_;
    add<DielectricECell>();
    values_.push_back(epsr);
    keepOrShare(arena, poles);
}

void CellRecipes::addPML(double Sx, double Sy, double Sz, double Kx, double Ky, double Kz,
                         double epsr) {
    const std::size_t arena = arenaBytes_, poles = poleBytes_;
    add<PMLCell>();
    values_.insert(values_.end(), {Sx, Sy, Sz, Kx, Ky, Kz, epsr});
    keepOrShare(arena, poles);
}

void CellRecipes::addLorentz(std::int32_t numPoles, const double* plasmon, const double* oscillator,
                             const double* damping) {
    const std::size_t arena = arenaBytes_, poles = poleBytes_;
    add<LorentzCell>();
    poleBytes_ += LorentzCell::kBytesPerPole * static_cast<std::size_t>(numPoles);
    values_.push_back(static_cast<double>(numPoles));
    values_.insert(values_.end(), plasmon, plasmon + numPoles);
    values_.insert(values_.end(), oscillator, oscillator + numPoles);
    values_.insert(values_.end(), damping, damping + numPoles);
    keepOrShare(arena, poles);
}

std::uint64_t CellRecipes::hashOf(std::size_t j) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ kinds_[j];
    for (std::size_t v = starts_[j]; v < endOf(j); ++v) {
        // The bits are hashed, just as equal compares them, so equal recipes start their search at
        // the same slot; 0.0 and -0.0 count as different.
        h ^= std::bit_cast<std::uint64_t>(values_[v]);
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
    }
    return h;
}

bool CellRecipes::equal(std::size_t a, std::size_t b) const {
    if (kinds_[a] != kinds_[b] || endOf(a) - starts_[a] != endOf(b) - starts_[b]) return false;
    for (std::size_t v = 0; v < endOf(a) - starts_[a]; ++v)
        if (std::bit_cast<std::uint64_t>(values_[starts_[a] + v]) !=
            std::bit_cast<std::uint64_t>(values_[starts_[b] + v]))
            return false;
    return true;
}

void CellRecipes::growTable(std::size_t count) {
    // The size starts at 64 and doubles, staying a power of two as the mask needs. Slots hold the
    // index plus 1, since 0 means empty.
    table_.assign(table_.empty() ? 64 : 2 * table_.size(), 0);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t j = 0; j < count; ++j) {
        std::size_t at = hashOf(j) & mask;
        while (table_[at] != 0) at = (at + 1) & mask;
        table_[at] = static_cast<std::uint32_t>(j + 1);
    }
}

void CellRecipes::keepOrShare(std::size_t arenaBefore, std::size_t polesBefore) {
    if (!sharing_) return;
    const std::size_t last = kinds_.size() - 1;
    // Kept at most half full, the table has an empty slot to end the search: 64 slots serve 32
    // recipes, and trying a 33rd doubles them. The new recipe is left out of the refill because
    // the loop below places it.
    if (2 * (last + 1) > table_.size()) growTable(last);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = hashOf(last) & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = table_[at];
        if (slot == 0) {
            table_[at] = static_cast<std::uint32_t>(last + 1);
            numbers_.push(static_cast<std::uint32_t>(last));
            return;
        }
        if (equal(slot - 1, last)) {
            // Kept already: the copy goes, and the add is numbered with the kept one.
            values_.resize(starts_[last]);
            // The values are cut before this, since the cut needs the start that is removed here.
            starts_.pop_back();
            kinds_.pop_back();
            arenaBytes_ = arenaBefore;
            poleBytes_ = polesBefore;
            numbers_.push(slot - 1);
            return;
        }
    }
}

std::size_t CellRecipes::cellBytes(std::size_t j) const {
    return withMaterial(kinds_[j], []<class T>() {
        return (sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T);
    });
}

std::size_t CellRecipes::poleBytes(std::size_t j) const {
    // Only this kind stores a pole count as its first number.
    if (kinds_[j] != materialIndex<LorentzCell>()) return 0;
    return LorentzCell::kBytesPerPole * static_cast<std::size_t>(values_[starts_[j]]);
}

Cell* CellRecipes::make(CellArena& arena, std::int32_t j) const {
    const auto at = static_cast<std::size_t>(j);
    const double* v = values_.data() + starts_[at];
    // The stored kind becomes a type here, and the tag argument picks the makeFrom overload for
    // it. With sharing on, j is the index of a kept recipe, not the count of an add.
    return withMaterial(kinds_[at],
                        [&]<class T>() { return makeFrom(std::type_identity<T>{}, arena, v); });
}
