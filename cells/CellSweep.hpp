#pragma once

#include <cstddef>

#include "cells/Cell.hpp"

// Sweeps a range of cells that are all of class T with direct, inlinable calls instead of one
// virtual call per cell. Each material class instantiates it in its own source file, next to the
// update it inlines; the arithmetic is the class's own update, so results are the same bit for bit.
template <class T>
struct CellSweep {
    static void updateE(Cell* const* cells, std::size_t count);
    static void updateH(Cell* const* cells, std::size_t count);
};

template <class T>
void CellSweep<T>::updateE(Cell* const* cells, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) static_cast<T*>(cells[i])->T::updateE();
}

template <class T>
void CellSweep<T>::updateH(Cell* const* cells, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) static_cast<T*>(cells[i])->T::updateH();
}

class DielectricECell;
class PMLCell;
class LorentzCell;
extern template struct CellSweep<DielectricECell>;
extern template struct CellSweep<PMLCell>;
extern template struct CellSweep<LorentzCell>;
