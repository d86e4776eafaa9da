/*
 * Holds the changing state of many Lorentz cells in one aligned block, column by column, for the
 * run kernels. gather copies a cell object into its slot, state hands the kernels pointers into
 * the block, and saveState and loadState convert a slot to and from the cell object's checkpoint
 * layout.
 */
#include "cells/LorentzRunArrays.hpp"

#include <cstdint>

LorentzRunArrays::LorentzRunArrays(int numPoles, std::size_t cells)
    : numPoles_(numPoles),
      cells_(cells),
      stride_(strideFor(cells)),
      storage_(bytesFor(numPoles, cells) / sizeof(double), 0.0) {
    const auto at = reinterpret_cast<std::uintptr_t>(storage_.data());
    // Skips to the next multiple of 64 bytes: an address 16 past one skips 48 bytes, or 6 doubles.
    // The outer % 64 makes an aligned address skip none.
    values_ = storage_.data() + (64 - at % 64) % 64 / sizeof(double);
}

void LorentzRunArrays::gather(std::size_t s, const LorentzCell& cell) {
    const double values[kCellColumns] = {cell.ExPrev, cell.EyPrev, cell.EzPrev,
                                         cell.JxSrc,  cell.JySrc,  cell.JzSrc};
    // values must follow the order of Column, as poles below must follow PoleQuantity.
    for (int c = 0; c < kCellColumns; ++c) column(c)[s] = values[c];
    const double* const poles[kQuantities] = {cell.Jx,     cell.Jy,     cell.Jz,
                                              cell.JxPrev, cell.JyPrev, cell.JzPrev};
    // With 10 cells the stride is 24, so pole 1 of slot 3 lands at index 27.
    for (int q = 0; q < kQuantities; ++q)
        for (int k = 0; k < numPoles_; ++k)
            pole(q)[static_cast<std::size_t>(k) * stride_ + s] = poles[q][k];
}

void LorentzRunArrays::saveState(std::size_t s, double* cell, double* poles) const {
    for (int c = kExPrev; c <= kJzSrc; ++c) cell[c] = column(c)[s];
    // The stride's padding is dropped here: poles receives numPoles_ adjacent values per quantity.
    for (int q = kJx; q <= kJzPrev; ++q)
        for (int k = 0; k < numPoles_; ++k)
            *poles++ = pole(q)[static_cast<std::size_t>(k) * stride_ + s];
}

void LorentzRunArrays::loadState(std::size_t s, const double* cell, const double* poles) {
    for (int c = kExPrev; c <= kJzSrc; ++c) column(c)[s] = cell[c];
    for (int q = kJx; q <= kJzPrev; ++q)
        for (int k = 0; k < numPoles_; ++k)
            pole(q)[static_cast<std::size_t>(k) * stride_ + s] = *poles++;
}

lorentz::RunState LorentzRunArrays::state() {
    // Filled by position, so the order must match RunState's fields.
    return {column(kExPrev), column(kEyPrev), column(kEzPrev), column(kJxSrc), column(kJySrc),
            column(kJzSrc),  nullptr,         nullptr,         nullptr,        nullptr,
            pole(kJx),       pole(kJy),       pole(kJz),       pole(kJxPrev),  pole(kJyPrev),
            pole(kJzPrev),   nullptr,         nullptr,         nullptr,        stride_};
}

std::vector<double> LorentzRunArrays::materialWeights(const LorentzCell& cell) {
    // withMaterial finds the parts by offset: for two poles alpha starts at 4, xi at 6 and gamma
    // at 8.
    std::vector<double> weights = {cell.c1, cell.c2, cell.c3, cell.hCoef};
    for (const double* a : {cell.alpha, cell.xi, cell.gamma})
        weights.insert(weights.end(), a, a + cell.numPoles);
    return weights;
}
