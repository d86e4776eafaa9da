#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "cells/ArrayStencil.hpp"
#include "cells/PMLCell.hpp"

// The PML cells' update over a run along x whose coefficients change from cell to cell, as in the
// layer normal to x where the conductivity and stretch of x are graded. Of a cell's coefficients
// only those formed from its x conductivity and x stretch change along such a run (Px, Mx and
// their quotients decayX, curlX, toEX, toHX); those of y and z and the permittivity are the
// run's. So the run keeps six values per cell and twelve for the whole run, and a half step reads
// five values per cell instead of fifteen. Each cell goes through pml::advance with the very
// values it would have, so the results are the same bit for bit.
namespace pml {

// The run's coefficients that are the same in every cell.
struct AcrossRun {
    double Py, Pz, My, Mz;
    double decayY, decayZ, curlY, curlZ;
    double toEY, toEZ, toHY, toHZ;
};

// The per-cell columns, each the run's length long, one after the other in this order.
enum AlongXColumn { kPx, kMx, kDecayX, kCurlX, kToEX, kToHX, kAlongXColumns };

// From a run's coefficients cell by cell in 18 columns of length values (Px, Py, Pz, Mx, My, Mz,
// decayX .. decayZ, curlX .. curlZ, toEX .. toEZ, toHX .. toHZ), fills columns (kAlongXColumns
// columns of length values) and across. False, with neither filled, when a coefficient outside the
// x ones differs (in any bit) between two cells of the run: it then needs all 18 columns.
inline bool splitAlongX(const double* block, std::size_t length, double* columns,
                        AcrossRun& across) {
    constexpr int kAlongX[kAlongXColumns] = {0, 3, 6, 9, 12, 15};
    constexpr int kAcross[12] = {1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17};
    for (int k : kAcross)
        for (std::size_t t = 1; t < length; ++t)
            if (std::bit_cast<std::uint64_t>(block[k * length + t]) !=
                std::bit_cast<std::uint64_t>(block[k * length]))
                return false;
    double* const a[12] = {&across.Py,     &across.Pz,     &across.My,    &across.Mz,
                           &across.decayY, &across.decayZ, &across.curlY, &across.curlZ,
                           &across.toEY,   &across.toEZ,   &across.toHY,  &across.toHZ};
    for (int c = 0; c < 12; ++c) *a[c] = block[kAcross[c] * length];
    for (int c = 0; c < kAlongXColumns; ++c)
        for (std::size_t t = 0; t < length; ++t)
            columns[c * length + t] = block[kAlongX[c] * length + t];
    return true;
}

// E (E true) or H of the PML cells at field indices [i0, i1): F from the flux densities G, which
// come from the curl of the other family O. G's arrays and columns (kAlongXColumns columns of
// length values, as splitAlongX fills them) start at the run's first cell.
//
// A layer's runs are short (its thickness), and a vector loop leaves the cells past its last whole
// vector to scalar code with six scalar divisions each, which costs as much as the vectors. So a
// run of at least kLanes cells that is not a whole number of vectors ends with two whole vectors
// that overlap: after the vectors before them, the last kLanes cells are computed into temporaries
// from the values before the step, then the last whole vector from the start in place, then the
// temporaries are stored. A cell's new values depend only on its own old F and G and on O, which
// the half step does not write, so the cells that both compute get the same values; and the arrays
// are still walked forwards, but for a step back within the run's last two vectors. Shorter runs go
// one cell at a time, each cell's six divisions as one vector division.
// Flattened, so that pml::advance is inlined into it whatever else the including file calls.
template <bool E>
__attribute__((noinline, flatten)) void advanceVaryingAlongX(
    double* __restrict fx, double* __restrict fy, double* __restrict fz, double* __restrict gx,
    double* __restrict gy, double* __restrict gz, const double* __restrict ox,
    const double* __restrict oy, const double* __restrict oz, const double* __restrict columns,
    std::size_t length, const AcrossRun across, std::size_t i0, std::size_t i1,
    const Stencil stencil) {
    const Stencil s = stencil;  // a copy the stores cannot alias
    const AcrossRun a = across;
    const double* __restrict px = columns + kPx * length;
    const double* __restrict mx = columns + kMx * length;
    const double* __restrict decayX = columns + kDecayX * length;
    const double* __restrict curlX = columns + kCurlX * length;
    const double* __restrict toX = columns + (E ? kToEX : kToHX) * length;
    // Cell p of the run (field index i): F and G from the curl.
    auto cell = [&](std::size_t p, const Curl& curl, double& Fx, double& Fy, double& Fz, double& Gx,
                    double& Gy, double& Gz) __attribute__((always_inline)) {
        const Sums sums{px[p], a.Py, a.Pz, mx[p], a.My, a.Mz};
        const PMLQuotients q{decayX[p], a.decayY, a.decayZ, curlX[p], a.curlY, a.curlZ,
                             toX[p],    a.toEY,   a.toEZ,   toX[p],   a.toHY,  a.toHZ};
        double xPrev, yPrev, zPrev;  // the flux before the step, needed only within it
        if constexpr (E)
            advance(Fx, Fy, Fz, Gx, Gy, Gz, xPrev, yPrev, zPrev, curl, sums, q, toX[p], a.toEY,
                    a.toEZ);
        else
            advance(Fx, Fy, Fz, Gx, Gy, Gz, xPrev, yPrev, zPrev, curl, sums, q, toX[p], a.toHY,
                    a.toHZ);
    };
    auto curlAt = [&](std::size_t i) __attribute__((always_inline)) {
        return E ? curlH(ox, oy, oz, i, s) : curlE(ox, oy, oz, i, s);
    };
    constexpr std::size_t kLanes = 8;
    const std::size_t n = i1 - i0;
    if (n < kLanes) {
        for (std::size_t i = i0, p = 0; i < i1; ++i, ++p)
            cell(p, E ? curlHOfOne(ox, oy, oz, i, s) : curlEOfOne(ox, oy, oz, i, s), fx[i], fy[i],
                 fz[i], gx[p], gy[p], gz[p]);
        return;
    }
    const std::size_t whole = n / kLanes * kLanes;
    if (whole == n) {
        for (std::size_t i = i0, p = 0; p < n; ++i, ++p)
            cell(p, curlAt(i), fx[i], fy[i], fz[i], gx[p], gy[p], gz[p]);
        return;
    }
    // F and G of the kLanes cells from p0 on, from their values before the step, and their store.
    using Chunk = double[6][kLanes];
    auto compute = [&](std::size_t p0, Chunk & t) __attribute__((always_inline)) {
        for (std::size_t j = 0; j < kLanes; ++j) {
            const std::size_t p = p0 + j, i = i0 + p;
            t[0][j] = fx[i], t[1][j] = fy[i], t[2][j] = fz[i];
            t[3][j] = gx[p], t[4][j] = gy[p], t[5][j] = gz[p];
            cell(p, curlAt(i), t[0][j], t[1][j], t[2][j], t[3][j], t[4][j], t[5][j]);
        }
    };
    auto store = [&](std::size_t p0, const Chunk& t) __attribute__((always_inline)) {
        for (std::size_t j = 0; j < kLanes; ++j) {
            const std::size_t p = p0 + j, i = i0 + p;
            fx[i] = t[0][j], fy[i] = t[1][j], fz[i] = t[2][j];
            gx[p] = t[3][j], gy[p] = t[4][j], gz[p] = t[5][j];
        }
    };
    for (std::size_t i = i0, p = 0; p + kLanes < whole; ++i, ++p)
        cell(p, curlAt(i), fx[i], fy[i], fz[i], gx[p], gy[p], gz[p]);
    Chunk end;
    compute(n - kLanes, end);
    for (std::size_t j = 0; j < kLanes; ++j) {
        const std::size_t p = whole - kLanes + j, i = i0 + p;
        cell(p, curlAt(i), fx[i], fy[i], fz[i], gx[p], gy[p], gz[p]);
    }
    store(n - kLanes, end);
}

}  // namespace pml
