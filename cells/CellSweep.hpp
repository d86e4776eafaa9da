#pragma once

#include <cstddef>

#include "cells/Cell.hpp"

// Sweeps a range of cells that are all of class T with direct, inlinable calls instead of one
// virtual call per cell. Each material class instantiates it in its own source file, next to the
// update it inlines, and declares that instantiation in its header; the arithmetic is the class's
// own update, so results are the same bit for bit.
template <class T>
struct CellSweep {
    static void updateE(Cell* const* cells, std::size_t count);
    static void updateH(Cell* const* cells, std::size_t count);
};

// Asks for the lines of the cell `ahead` places further on while this one is updated: a sweep
// reaches each cell through the cell list, so the core cannot run ahead on its own, and one core
// otherwise keeps too few memory requests in flight to use its share of the bandwidth.
template <class T>
inline void prefetchAhead(Cell* const* cells, std::size_t i, std::size_t count) {
    constexpr std::size_t ahead = 32;
    if (i + ahead < count) {
        const char* cell = reinterpret_cast<const char*>(cells[i + ahead]);
        for (std::size_t line = 0; line < sizeof(T); line += 64) __builtin_prefetch(cell + line, 1);
    }
}

template <class T>
void CellSweep<T>::updateE(Cell* const* cells, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        prefetchAhead<T>(cells, i, count);
        static_cast<T*>(cells[i])->T::updateE();
    }
}

template <class T>
void CellSweep<T>::updateH(Cell* const* cells, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        prefetchAhead<T>(cells, i, count);
        static_cast<T*>(cells[i])->T::updateH();
    }
}
