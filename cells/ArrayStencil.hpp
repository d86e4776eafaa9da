#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "cells/Curl.hpp"

// What the material classes' array forms share: the stencil of the field arrays, the curl terms by
// index, and the description of one run of cells and of the half step a row kernel makes.

// The grid steps and the index strides of the field arrays (x: 1, y: sy, z: sz).
struct Stencil {
    std::size_t sy, sz;
    double dX, dY, dZ;
};

// Cell::curlH by index: the back neighbours are i - 1, i - sy, i - sz.
[[gnu::always_inline]] inline Curl curlH(const double* hx, const double* hy, const double* hz,
                                         std::size_t i, const Stencil& s) {
    return {(hz[i] - hz[i - s.sy]) / s.dY - (hy[i] - hy[i - s.sz]) / s.dZ,
            (hx[i] - hx[i - s.sz]) / s.dZ - (hz[i] - hz[i - 1]) / s.dX,
            (hy[i] - hy[i - 1]) / s.dX - (hx[i] - hx[i - s.sy]) / s.dY};
}

// Cell::curlE by index: the front neighbours are i + 1, i + sy, i + sz.
[[gnu::always_inline]] inline Curl curlE(const double* ex, const double* ey, const double* ez,
                                         std::size_t i, const Stencil& s) {
    return {(ey[i + s.sz] - ey[i]) / s.dZ - (ez[i + s.sy] - ez[i]) / s.dY,
            (ez[i + 1] - ez[i]) / s.dX - (ex[i + s.sz] - ex[i]) / s.dZ,
            (ex[i + s.sy] - ex[i]) / s.dY - (ey[i + 1] - ey[i]) / s.dX};
}

// The same for one cell at a time, its six divisions as one vector division.
[[gnu::always_inline]] inline Curl curlHOfOne(const double* hx, const double* hy, const double* hz,
                                              std::size_t i, const Stencil& s) {
    return curlOfDifferences(hz[i] - hz[i - s.sy], hx[i] - hx[i - s.sz], hy[i] - hy[i - 1],
                             hy[i] - hy[i - s.sz], hz[i] - hz[i - 1], hx[i] - hx[i - s.sy], s.dY,
                             s.dZ, s.dX, s.dZ, s.dX, s.dY);
}
[[gnu::always_inline]] inline Curl curlEOfOne(const double* ex, const double* ey, const double* ez,
                                              std::size_t i, const Stencil& s) {
    return curlOfDifferences(ey[i + s.sz] - ey[i], ez[i + 1] - ez[i], ex[i + s.sy] - ex[i],
                             ez[i + s.sy] - ez[i], ex[i + s.sz] - ex[i], ey[i + 1] - ey[i], s.dZ,
                             s.dX, s.dY, s.dY, s.dZ, s.dX);
}

// One half step of a row: F, the family advanced (E, or H), from the curl of O, the other one.
struct HalfStep {
    double* fx;
    double* fy;
    double* fz;
    const double* ox;
    const double* oy;
    const double* oz;
    Stencil stencil;
    double dT;
};

// A run of cells of one class at field indices [i0, i1): first is the slot of its first cell among
// its class's cells (cell i has first + i - i0), coefficients what its class's gather gave it (an
// entry of a coefficient table, or, in a varying run, a block of per-cell coefficients).
struct ArrayRun {
    std::size_t i0, i1;
    std::uint32_t first, coefficients;
    bool varying;
};

// Where one cell went in its class's array form, as its gather returns it: its slot among its
// class's cells and its coefficients. Neighbouring cells of one class and equal coefficients make
// one run.
struct GatheredCell {
    std::uint32_t slot, coefficients;
};

// Copies a value into zero-filled memory only when it is not +0.0, so untouched pages stay so.
inline void storeIntoZeroed(double& to, double value) {
    if (std::bit_cast<std::uint64_t>(value) != 0) to = value;
}

// Zero-filled memory from the system: pages no one writes are never made resident, so the arrays
// add little to the peak while the cell objects still exist.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using ZeroedDoubles = std::unique_ptr<double[], FreeDeleter>;
inline ZeroedDoubles zeroedDoubles(std::size_t n) {
    void* p = std::calloc(n == 0 ? 1 : n, sizeof(double));
    if (p == nullptr) throw std::bad_alloc();
    return ZeroedDoubles(static_cast<double*>(p));
}
