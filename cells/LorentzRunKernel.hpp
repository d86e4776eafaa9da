#pragma once

#include <cstddef>

#include "cells/ArrayStencil.hpp"
#include "cells/Curl.hpp"
#include "cells/DielectricECell.hpp"

// The Lorentz cells' E and H updates over a run of neighbouring cells along x that all have the
// same number of poles, for an array engine. Each cell goes through exactly the operations of
// lorentz::advanceE (and, for H, dielectric::advance with its hCoef), in the same order, so the
// results are the same bit for bit; only the cells' state is laid out by quantity (structure of
// arrays), so that the compiler advances several cells at once with vector instructions.
namespace lorentz {

// The state of a set of Lorentz cells of one pole count, by quantity. Cell s of the set (its slot)
// has E one step back at ExPrev[s] .. EzPrev[s], its injected current at JxSrc[s] .. JzSrc[s], its
// weights at c1[s], c2[s], c3[s] and hCoef[s]; pole k of cell s has its currents at
// Jx[k * poleStride + s] .. JzPrev[k * poleStride + s] and its weights at alpha, xi and gamma of
// the same index. (The engine keeps no weights per cell: its runs are of one material, and
// withMaterial points the weights at that material's.) No array may overlap another or the field
// arrays.
struct RunState {
    double *ExPrev, *EyPrev, *EzPrev;
    const double *JxSrc, *JySrc, *JzSrc;
    const double *c1, *c2, *c3, *hCoef;
    double *Jx, *Jy, *Jz, *JxPrev, *JyPrev, *JzPrev;
    const double *alpha, *xi, *gamma;
    std::size_t poleStride;
};

// E of the cells at field indices [i0, i1) from the curl of H, for P poles per cell; the cell at
// field index i0 + j is slot first + j of state. One loop over the cells, the poles unrolled in it.
// With OneMaterial, the run's cells are of one material and share its weights: state's c1, c2 and
// c3 then point to one value each and alpha, xi and gamma to P values (pole k's at k), which the
// kernel reads once instead of once per cell (see withMaterial).
template <int P, bool OneMaterial = false>
__attribute__((noinline)) void advanceERunOf(double* __restrict ex, double* __restrict ey,
                                             double* __restrict ez, const double* __restrict hx,
                                             const double* __restrict hy,
                                             const double* __restrict hz, std::size_t i0,
                                             std::size_t i1, const Stencil stencil,
                                             const RunState state, std::size_t first, double dt) {
    const Stencil s = stencil;  // a copy the stores cannot alias
    const std::size_t n = i1 - i0, ps = state.poleStride;
    double* __restrict exPrev = state.ExPrev + first;
    double* __restrict eyPrev = state.EyPrev + first;
    double* __restrict ezPrev = state.EzPrev + first;
    const double* __restrict jxSrc = state.JxSrc + first;
    const double* __restrict jySrc = state.JySrc + first;
    const double* __restrict jzSrc = state.JzSrc + first;
    const std::size_t w0 = OneMaterial ? 0 : first;  // where the weights start
    const double* __restrict c1 = state.c1 + w0;
    const double* __restrict c2 = state.c2 + w0;
    const double* __restrict c3 = state.c3 + w0;
    double* __restrict jx = state.Jx + first;
    double* __restrict jy = state.Jy + first;
    double* __restrict jz = state.Jz + first;
    double* __restrict jxPrev = state.JxPrev + first;
    double* __restrict jyPrev = state.JyPrev + first;
    double* __restrict jzPrev = state.JzPrev + first;
    const double* __restrict alpha = state.alpha + w0;
    const double* __restrict xi = state.xi + w0;
    const double* __restrict gamma = state.gamma + w0;
    constexpr int kHeld = P > 0 ? P : 1;
    double heldAlpha[kHeld] = {}, heldXi[kHeld] = {}, heldGamma[kHeld] = {};
    double heldC1 = 0.0, heldC2 = 0.0, heldC3 = 0.0;
    if constexpr (OneMaterial) {
        for (int k = 0; k < P; ++k)
            heldAlpha[k] = alpha[k], heldXi[k] = xi[k], heldGamma[k] = gamma[k];
        heldC1 = c1[0], heldC2 = c2[0], heldC3 = c3[0];
    }
    // One cell: j its slot in the run (for its weights), its E, E one step back and injected
    // current, and its pole currents, pole k's at k * stride from the pointers. (A run's last
    // cells past its last whole vector are left to the compiler's narrower vectors and scalar
    // code: ending the run with a whole vector through temporaries, as the graded PML runs do,
    // measured slower here, the poles' state being copied in and out.)
    auto cell = [&](std::size_t j, const Curl& curl, double& Ex, double& Ey, double& Ez,
                    double& ExPrev, double& EyPrev, double& EzPrev, double JxSrc, double JySrc,
                    double JzSrc, double* Jx, double* Jy, double* Jz, double* JxPrev,
                    double* JyPrev, double* JzPrev, std::size_t stride)
        __attribute__((always_inline)) {
        double sx = 0.0, sy = 0.0, sz = 0.0;
#pragma GCC unroll 4
        for (int k = 0; k < P; ++k) {
            const std::size_t q = static_cast<std::size_t>(k) * ps + j;
            const std::size_t c = static_cast<std::size_t>(k) * stride;
            const double a = OneMaterial ? heldAlpha[k] : alpha[q];
            const double x = OneMaterial ? heldXi[k] : xi[q];
            sx = (a + 1.0) * Jx[c] + x * JxPrev[c] + sx;
            sy = (a + 1.0) * Jy[c] + x * JyPrev[c] + sy;
            sz = (a + 1.0) * Jz[c] + x * JzPrev[c] + sz;
        }
        sx = 0.5 * sx;
        sy = 0.5 * sy;
        sz = 0.5 * sz;

        const double w1 = OneMaterial ? heldC1 : c1[j], w2 = OneMaterial ? heldC2 : c2[j],
                     w3 = OneMaterial ? heldC3 : c3[j];
        const double ExNext = (w1 * ExPrev + w2 * Ex) + (curl.x - sx - JxSrc) * w3;
        const double EyNext = (w1 * EyPrev + w2 * Ey) + (curl.y - sy - JySrc) * w3;
        const double EzNext = (w1 * EzPrev + w2 * Ez) + (curl.z - sz - JzSrc) * w3;

#pragma GCC unroll 4
        for (int k = 0; k < P; ++k) {
            const std::size_t q = static_cast<std::size_t>(k) * ps + j;
            const std::size_t c = static_cast<std::size_t>(k) * stride;
            const double a = OneMaterial ? heldAlpha[k] : alpha[q];
            const double x = OneMaterial ? heldXi[k] : xi[q];
            const double g = OneMaterial ? heldGamma[k] : gamma[q];
            const double JxNext = (a * Jx[c] + x * JxPrev[c]) + (ExNext - ExPrev) * g / (2.0 * dt);
            const double JyNext = (a * Jy[c] + x * JyPrev[c]) + (EyNext - EyPrev) * g / (2.0 * dt);
            const double JzNext = (a * Jz[c] + x * JzPrev[c]) + (EzNext - EzPrev) * g / (2.0 * dt);
            JxPrev[c] = Jx[c];
            JyPrev[c] = Jy[c];
            JzPrev[c] = Jz[c];
            Jx[c] = JxNext;
            Jy[c] = JyNext;
            Jz[c] = JzNext;
        }

        ExPrev = Ex;
        EyPrev = Ey;
        EzPrev = Ez;
        Ex = ExNext;
        Ey = EyNext;
        Ez = EzNext;
    };
        // Cell j reads and writes index j of each array (and k * ps + j for pole k), nothing else.
#pragma GCC ivdep
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t i = i0 + j;
        cell(j, curlH(hx, hy, hz, i, s), ex[i], ey[i], ez[i], exPrev[j], eyPrev[j], ezPrev[j],
             jxSrc[j], jySrc[j], jzSrc[j], jx + j, jy + j, jz + j, jxPrev + j, jyPrev + j,
             jzPrev + j, ps);
    }
}

// The same for any number of poles, known at run time: the cells go in chunks, and within a chunk
// each stage is a loop over the cells (the poles' sums, the new E, each pole's new currents), so
// the stages vectorise across cells while every cell still sums its poles in order. OneMaterial as
// for advanceERunOf.
template <bool OneMaterial = false>
__attribute__((noinline)) void advanceERunAnyPoles(
    int numPoles, double* __restrict ex, double* __restrict ey, double* __restrict ez,
    const double* __restrict hx, const double* __restrict hy, const double* __restrict hz,
    std::size_t i0, std::size_t i1, const Stencil stencil, const RunState state, std::size_t first,
    double dt) {
    constexpr std::size_t kChunk = 32;
    const Stencil s = stencil;
    const std::size_t ps = state.poleStride;
    for (std::size_t c0 = 0; c0 < i1 - i0; c0 += kChunk) {
        const std::size_t m = i1 - i0 - c0 < kChunk ? i1 - i0 - c0 : kChunk;
        const std::size_t at = first + c0;  // the chunk's first slot
        const std::size_t f = i0 + c0;      // and its first field index
        double sx[kChunk], sy[kChunk], sz[kChunk];
        for (std::size_t j = 0; j < m; ++j) sx[j] = sy[j] = sz[j] = 0.0;
        for (int k = 0; k < numPoles; ++k) {
            const std::size_t q0 = static_cast<std::size_t>(k) * ps + at;
            const std::size_t w = OneMaterial ? static_cast<std::size_t>(k) : q0;
            const double* __restrict alpha = state.alpha + w;
            const double* __restrict xi = state.xi + w;
            const double* __restrict jx = state.Jx + q0;
            const double* __restrict jy = state.Jy + q0;
            const double* __restrict jz = state.Jz + q0;
            const double* __restrict jxPrev = state.JxPrev + q0;
            const double* __restrict jyPrev = state.JyPrev + q0;
            const double* __restrict jzPrev = state.JzPrev + q0;
            for (std::size_t j = 0; j < m; ++j) {
                sx[j] = (alpha[OneMaterial ? 0 : j] + 1.0) * jx[j] +
                        xi[OneMaterial ? 0 : j] * jxPrev[j] + sx[j];
                sy[j] = (alpha[OneMaterial ? 0 : j] + 1.0) * jy[j] +
                        xi[OneMaterial ? 0 : j] * jyPrev[j] + sy[j];
                sz[j] = (alpha[OneMaterial ? 0 : j] + 1.0) * jz[j] +
                        xi[OneMaterial ? 0 : j] * jzPrev[j] + sz[j];
            }
        }
        // The change of E, which the pole currents take up; sx .. sz then hold it.
        double* __restrict exPrev = state.ExPrev + at;
        double* __restrict eyPrev = state.EyPrev + at;
        double* __restrict ezPrev = state.EzPrev + at;
        const double* __restrict jxSrc = state.JxSrc + at;
        const double* __restrict jySrc = state.JySrc + at;
        const double* __restrict jzSrc = state.JzSrc + at;
        const double* __restrict c1 = state.c1 + (OneMaterial ? 0 : at);
        const double* __restrict c2 = state.c2 + (OneMaterial ? 0 : at);
        const double* __restrict c3 = state.c3 + (OneMaterial ? 0 : at);
#pragma GCC ivdep
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t i = f + j;
            const std::size_t wj = OneMaterial ? 0 : j;
            const Curl curl = curlH(hx, hy, hz, i, s);
            const double halfX = 0.5 * sx[j], halfY = 0.5 * sy[j], halfZ = 0.5 * sz[j];
            const double exNext =
                (c1[wj] * exPrev[j] + c2[wj] * ex[i]) + (curl.x - halfX - jxSrc[j]) * c3[wj];
            const double eyNext =
                (c1[wj] * eyPrev[j] + c2[wj] * ey[i]) + (curl.y - halfY - jySrc[j]) * c3[wj];
            const double ezNext =
                (c1[wj] * ezPrev[j] + c2[wj] * ez[i]) + (curl.z - halfZ - jzSrc[j]) * c3[wj];
            sx[j] = exNext - exPrev[j];
            sy[j] = eyNext - eyPrev[j];
            sz[j] = ezNext - ezPrev[j];
            exPrev[j] = ex[i];
            eyPrev[j] = ey[i];
            ezPrev[j] = ez[i];
            ex[i] = exNext;
            ey[i] = eyNext;
            ez[i] = ezNext;
        }
        for (int k = 0; k < numPoles; ++k) {
            const std::size_t q0 = static_cast<std::size_t>(k) * ps + at;
            const std::size_t w = OneMaterial ? static_cast<std::size_t>(k) : q0;
            const double* __restrict alpha = state.alpha + w;
            const double* __restrict xi = state.xi + w;
            const double* __restrict gamma = state.gamma + w;
            double* __restrict jx = state.Jx + q0;
            double* __restrict jy = state.Jy + q0;
            double* __restrict jz = state.Jz + q0;
            double* __restrict jxPrev = state.JxPrev + q0;
            double* __restrict jyPrev = state.JyPrev + q0;
            double* __restrict jzPrev = state.JzPrev + q0;
#pragma GCC ivdep
            for (std::size_t j = 0; j < m; ++j) {
                const std::size_t wj = OneMaterial ? 0 : j;
                const double jxNext =
                    (alpha[wj] * jx[j] + xi[wj] * jxPrev[j]) + sx[j] * gamma[wj] / (2.0 * dt);
                const double jyNext =
                    (alpha[wj] * jy[j] + xi[wj] * jyPrev[j]) + sy[j] * gamma[wj] / (2.0 * dt);
                const double jzNext =
                    (alpha[wj] * jz[j] + xi[wj] * jzPrev[j]) + sz[j] * gamma[wj] / (2.0 * dt);
                jxPrev[j] = jx[j];
                jyPrev[j] = jy[j];
                jzPrev[j] = jz[j];
                jx[j] = jxNext;
                jy[j] = jyNext;
                jz[j] = jzNext;
            }
        }
    }
}

// E of a run of cells of numPoles poles each: the unrolled loop for 0 to 3 poles, else the
// chunked one. Arguments as advanceERunOf.
template <bool OneMaterial = false>
inline void advanceERun(int numPoles, double* ex, double* ey, double* ez, const double* hx,
                        const double* hy, const double* hz, std::size_t i0, std::size_t i1,
                        const Stencil& s, const RunState& state, std::size_t first, double dt) {
    switch (numPoles) {
        case 0:
            return advanceERunOf<0, OneMaterial>(ex, ey, ez, hx, hy, hz, i0, i1, s, state, first,
                                                 dt);
        case 1:
            return advanceERunOf<1, OneMaterial>(ex, ey, ez, hx, hy, hz, i0, i1, s, state, first,
                                                 dt);
        case 2:
            return advanceERunOf<2, OneMaterial>(ex, ey, ez, hx, hy, hz, i0, i1, s, state, first,
                                                 dt);
        case 3:
            return advanceERunOf<3, OneMaterial>(ex, ey, ez, hx, hy, hz, i0, i1, s, state, first,
                                                 dt);
        default:
            return advanceERunAnyPoles<OneMaterial>(numPoles, ex, ey, ez, hx, hy, hz, i0, i1, s,
                                                    state, first, dt);
    }
}

// state with its weights taken from one material's record, for the OneMaterial kernels: weights
// holds c1, c2, c3, hCoef, then numPoles values each of alpha, xi and gamma.
inline RunState withMaterial(RunState state, const double* weights, int numPoles) {
    const auto n = static_cast<std::size_t>(numPoles);
    state.c1 = weights, state.c2 = weights + 1, state.c3 = weights + 2, state.hCoef = weights + 3;
    state.alpha = weights + 4, state.xi = weights + 4 + n, state.gamma = weights + 4 + 2 * n;
    return state;
}

// H of the cells at field indices [i0, i1) from the curl of E, as a dielectric advances it with
// each cell's hCoef: hCoef[j] for the cell at i0 + j (state.hCoef + first for a run from slot
// first). Every Lorentz cell's hCoef is
// gDelT / MU0, a vacuum dielectric's hCoef, so an engine may as well take a run of Lorentz cells'
// H into its dielectric kernel of that coefficient: the numbers are the same.
__attribute__((noinline)) inline void advanceHRun(
    double* __restrict hx, double* __restrict hy, double* __restrict hz,
    const double* __restrict ex, const double* __restrict ey, const double* __restrict ez,
    std::size_t i0, std::size_t i1, const Stencil stencil, const double* __restrict hCoef) {
    const Stencil s = stencil;
    for (std::size_t i = i0, j = 0; i < i1; ++i, ++j)
        dielectric::advance(hx[i], hy[i], hz[i], curlE(ex, ey, ez, i, s), hCoef[j]);
}

}  // namespace lorentz
