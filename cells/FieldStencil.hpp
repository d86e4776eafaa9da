#pragma once

#include <cstddef>

#include "cells/Curl.hpp"

// How a run kernel reaches a cell's neighbours in the field arrays of an array engine: six arrays
// over the grid (Ex, Ey, Ez, Hx, Hy, Hz), x fastest, so the neighbours of field index i along x, y
// and z are i -+ 1, i -+ sy, i -+ sz; and the grid steps.
struct FieldStencil {
    std::size_t sy, sz;
    double dX, dY, dZ;
};

namespace stencil {

// Cell::curlH by index: the back neighbours are i - 1, i - sy, i - sz. Each component is the first
// quotient minus the second, as the cell objects form it.
[[gnu::always_inline]] inline Curl curlH(const double* hx, const double* hy, const double* hz,
                                         std::size_t i, const FieldStencil& s) {
    return {(hz[i] - hz[i - s.sy]) / s.dY - (hy[i] - hy[i - s.sz]) / s.dZ,
            (hx[i] - hx[i - s.sz]) / s.dZ - (hz[i] - hz[i - 1]) / s.dX,
            (hy[i] - hy[i - 1]) / s.dX - (hx[i] - hx[i - s.sy]) / s.dY};
}

// Cell::curlE by index: the front neighbours are i + 1, i + sy, i + sz.
[[gnu::always_inline]] inline Curl curlE(const double* ex, const double* ey, const double* ez,
                                         std::size_t i, const FieldStencil& s) {
    return {(ey[i + s.sz] - ey[i]) / s.dZ - (ez[i + s.sy] - ez[i]) / s.dY,
            (ez[i + 1] - ez[i]) / s.dX - (ex[i + s.sz] - ex[i]) / s.dZ,
            (ex[i + s.sy] - ex[i]) / s.dY - (ey[i + 1] - ey[i]) / s.dX};
}

// The same two, their six divisions as one vector division (the same values): for a cell that is
// advanced alone rather than in a vector of cells.
[[gnu::always_inline]] inline Curl curlHOfOne(const double* hx, const double* hy, const double* hz,
                                              std::size_t i, const FieldStencil& s) {
    return curlOfDifferences(hz[i] - hz[i - s.sy], hx[i] - hx[i - s.sz], hy[i] - hy[i - 1],
                             hy[i] - hy[i - s.sz], hz[i] - hz[i - 1], hx[i] - hx[i - s.sy], s.dY,
                             s.dZ, s.dX, s.dZ, s.dX, s.dY);
}
[[gnu::always_inline]] inline Curl curlEOfOne(const double* ex, const double* ey, const double* ez,
                                              std::size_t i, const FieldStencil& s) {
    return curlOfDifferences(ey[i + s.sz] - ey[i], ez[i + 1] - ez[i], ex[i + s.sy] - ex[i],
                             ez[i + s.sy] - ez[i], ex[i + s.sz] - ex[i], ey[i + 1] - ey[i], s.dZ,
                             s.dX, s.dY, s.dY, s.dZ, s.dX);
}

}  // namespace stencil
