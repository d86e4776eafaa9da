// The array plan's time step: the TF/SF corrections, the row kernels of each class with the
// bricks' face actions, and the fused pass over slabs of planes and blocks of rows.
#include <algorithm>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "engine/ArrayPlan.hpp"
#include "world/World3D.hpp"

namespace {

// Each thread takes a slab of at least this many z planes.
constexpr std::int32_t kPlanesPerThread = 2;

// The grid's field arrays and steps as a kernel reads them.
struct Grid {
    double* __restrict Ex;
    double* __restrict Ey;
    double* __restrict Ez;
    double* __restrict Hx;
    double* __restrict Hy;
    double* __restrict Hz;
    std::size_t sy, sz;
    double dX, dY, dZ;

    // Cell::curlH by index: the back neighbours are i - 1, i - sy, i - sz.
    Curl curlH(std::size_t i) const {
        return {(Hz[i] - Hz[i - sy]) / dY - (Hy[i] - Hy[i - sz]) / dZ,
                (Hx[i] - Hx[i - sz]) / dZ - (Hz[i] - Hz[i - 1]) / dX,
                (Hy[i] - Hy[i - 1]) / dX - (Hx[i] - Hx[i - sy]) / dY};
    }
    // Cell::curlE by index: the front neighbours are i + 1, i + sy, i + sz.
    Curl curlE(std::size_t i) const {
        return {(Ey[i + sz] - Ey[i]) / dZ - (Ez[i + sy] - Ez[i]) / dY,
                (Ez[i + 1] - Ez[i]) / dX - (Ex[i + sz] - Ex[i]) / dZ,
                (Ex[i + sy] - Ex[i]) / dY - (Ey[i + 1] - Ey[i]) / dX};
    }
};

void zero(double* a, std::size_t from, std::size_t count) {
    std::fill(a + from, a + from + count, 0.0);
}

}  // namespace

lorentz::Poles ArrayPlan::polesOf(LorentzState& s) {
    double* p = poleValues_.data() + s.poles;
    const auto n = static_cast<std::size_t>(s.numPoles);
    return {s.numPoles, p,         p + n,     p + 2 * n, p + 3 * n,  p + 4 * n, p + 5 * n,
            p + 6 * n,  p + 7 * n, p + 8 * n, p + 9 * n, p + 10 * n, p + 11 * n};
}

void ArrayPlan::apply(const Injection& c) {
    const double value = c.sign * *c.incident / c.divisor;
    double* const fields[6] = {Ex_.get(), Ey_.get(), Ez_.get(), Hx_.get(), Hy_.get(), Hz_.get()};
    double& field = fields[c.component][c.field];
    const std::uint32_t slot = slot_[c.cell];
    if (kind_[c.cell] == materialIndex<DielectricECell>()) {
        dielectric::inject(field, value, c.component < 3 ? eCoef_[slot] : hCoef_[slot]);
    } else {  // a Lorentz cell: an injected J replaces the stored one and acts in every later step
        LorentzState& s = lorentz_[slot];
        double* const sources[3] = {&s.JxSrc, &s.JySrc, &s.JzSrc};
        if (c.component < 3)
            *sources[c.component] = value;
        else
            dielectric::inject(field, value, s.hCoef);
    }
}

void ArrayPlan::injectE() {
    for (const Injection& c : injectE_) apply(c);
}

void ArrayPlan::advanceERow(std::int32_t y, std::int32_t z) {
    const Grid g{Ex_.get(), Ey_.get(), Ez_.get(), Hx_.get(), Hy_.get(), Hz_.get(),
                 sy_,       sz_,       dX_,       dY_,       dZ_};
    const std::size_t row = static_cast<std::size_t>(y) + static_cast<std::size_t>(ny_) * z;
    const std::size_t j0 = row * static_cast<std::size_t>(nx_), f0 = fieldIndex(0, y, z);
    const std::uint32_t* slot = slot_.data() + j0;
    for (std::size_t r = rowRuns_[row]; r < rowRuns_[row + 1]; ++r) {
        const Run run = runs_[r];
        if (run.kind == materialIndex<DielectricECell>()) {
            const double* eCoef = eCoef_.data();
            for (std::int32_t x = run.x0; x < run.x1; ++x) {
                const std::size_t i = f0 + static_cast<std::size_t>(x);
                dielectric::advance(g.Ex[i], g.Ey[i], g.Ez[i], g.curlH(i), eCoef[slot[x]]);
            }
        } else if (run.kind == materialIndex<PMLCell>()) {
            for (std::int32_t x = run.x0; x < run.x1; ++x) {
                const std::size_t i = f0 + static_cast<std::size_t>(x);
                PMLState& s = pml_[slot[x]];
                const PMLCoefficients& k = pmlCoefficients_[pmlCoefficientOf_[slot[x]]];
                double xPrev, yPrev, zPrev;
                pml::advance(g.Ex[i], g.Ey[i], g.Ez[i], s.Dx, s.Dy, s.Dz, xPrev, yPrev, zPrev,
                             g.curlH(i), k.sums, k.q, k.q.toEX, k.q.toEY, k.q.toEZ);
            }
        } else {
            for (std::int32_t x = run.x0; x < run.x1; ++x) {
                const std::size_t i = f0 + static_cast<std::size_t>(x);
                LorentzState& s = lorentz_[slot[x]];
                double xNext, yNext, zNext;
                lorentz::advanceE(g.Ex[i], g.Ey[i], g.Ez[i], s.ExPrev, s.EyPrev, s.EzPrev, xNext,
                                  yNext, zNext, s.JxSrc, s.JySrc, s.JzSrc, polesOf(s), s.c1, s.c2,
                                  s.c3, dT_, g.curlH(i));
            }
        }
    }
    // The PEC bricks' action: a brick on a low face clears its cell's two tangential E
    // components, one on a high face all three.
    const auto n = static_cast<std::size_t>(nx_);
    if (y == ny_ - 1 || z == nz_ - 1) {
        zero(g.Ex, f0, n), zero(g.Ey, f0, n), zero(g.Ez, f0, n);
        return;
    }
    if (z == 0) zero(g.Ex, f0, n), zero(g.Ey, f0, n);
    if (y == 0) zero(g.Ex, f0, n), zero(g.Ez, f0, n);
    g.Ey[f0] = g.Ez[f0] = 0.0;
    const std::size_t last = f0 + n - 1;
    g.Ex[last] = g.Ey[last] = g.Ez[last] = 0.0;
}

void ArrayPlan::advanceHRow(std::int32_t y, std::int32_t z) {
    const Grid g{Ex_.get(), Ey_.get(), Ez_.get(), Hx_.get(), Hy_.get(), Hz_.get(),
                 sy_,       sz_,       dX_,       dY_,       dZ_};
    const std::size_t row = static_cast<std::size_t>(y) + static_cast<std::size_t>(ny_) * z;
    for (std::size_t c = rowInjectH_[row]; c < rowInjectH_[row + 1]; ++c) apply(injectH_[c]);
    const std::size_t j0 = row * static_cast<std::size_t>(nx_), f0 = fieldIndex(0, y, z);
    const std::uint32_t* slot = slot_.data() + j0;
    for (std::size_t r = rowRuns_[row]; r < rowRuns_[row + 1]; ++r) {
        const Run run = runs_[r];
        if (run.kind == materialIndex<DielectricECell>()) {
            const double* hCoef = hCoef_.data();
            for (std::int32_t x = run.x0; x < run.x1; ++x) {
                const std::size_t i = f0 + static_cast<std::size_t>(x);
                dielectric::advance(g.Hx[i], g.Hy[i], g.Hz[i], g.curlE(i), hCoef[slot[x]]);
            }
        } else if (run.kind == materialIndex<PMLCell>()) {
            for (std::int32_t x = run.x0; x < run.x1; ++x) {
                const std::size_t i = f0 + static_cast<std::size_t>(x);
                PMLState& s = pml_[slot[x]];
                const PMLCoefficients& k = pmlCoefficients_[pmlCoefficientOf_[slot[x]]];
                double xPrev, yPrev, zPrev;
                pml::advance(g.Hx[i], g.Hy[i], g.Hz[i], s.Bx, s.By, s.Bz, xPrev, yPrev, zPrev,
                             g.curlE(i), k.sums, k.q, k.q.toHX, k.q.toHY, k.q.toHZ);
            }
        } else {
            for (std::int32_t x = run.x0; x < run.x1; ++x) {
                const std::size_t i = f0 + static_cast<std::size_t>(x);
                dielectric::advance(g.Hx[i], g.Hy[i], g.Hz[i], g.curlE(i), lorentz_[slot[x]].hCoef);
            }
        }
    }
    // The PEC bricks' action: a brick on a low face clears its cell's normal H component, one on
    // a high face all three.
    const auto n = static_cast<std::size_t>(nx_);
    if (y == ny_ - 1 || z == nz_ - 1) {
        zero(g.Hx, f0, n), zero(g.Hy, f0, n), zero(g.Hz, f0, n);
        return;
    }
    if (z == 0) zero(g.Hz, f0, n);
    if (y == 0) zero(g.Hy, f0, n);
    g.Hx[f0] = 0.0;
    const std::size_t last = f0 + n - 1;
    g.Hx[last] = g.Hy[last] = g.Hz[last] = 0.0;
}

void ArrayPlan::advanceERows(RowSpan rows) {
    for (std::int32_t y = rows.y0; y < rows.y1; ++y) advanceERow(y, rows.z);
}

void ArrayPlan::advanceHRows(RowSpan rows) {
    for (std::int32_t y = rows.y0; y < rows.y1; ++y) advanceHRow(y, rows.z);
}

// Block [a, b) advances E of its rows and H of rows [a-1, b-1), the first block from row 0 and the
// last to row NY-1; H lags E by one plane. The slab's top plane's H needs the E of the plane above,
// which the next slab advanced before the barrier.
void ArrayPlan::advanceSlab(std::int32_t z0, std::int32_t z1) {
    const auto rowsPerBlock = static_cast<std::int32_t>(std::clamp<std::size_t>(
        cellsPerBlock / static_cast<std::size_t>(nx_), 1, static_cast<std::size_t>(ny_)));
    for (std::int32_t a = 0; a < ny_; a += rowsPerBlock) {
        const std::int32_t b = std::min(ny_, a + rowsPerBlock);
        const std::int32_t h0 = a == 0 ? 0 : a - 1, h1 = b == ny_ ? ny_ : b - 1;
        for (std::int32_t z = z0 + 1; z < z1; ++z) {
            advanceERows({z, a, b});
            advanceHRows({z - 1, h0, h1});
        }
        advanceHRows({z1 - 1, h0, h1});
    }
}

// Each thread owns a slab of whole planes [z0, z1). First every thread advances the E of its
// lowest plane; after a barrier each walks its slab. Between the barrier and the end no thread
// writes what another reads: the lower slab reads the E of the upper slab's lowest plane, final
// before the barrier, and nothing reads the H of another slab's planes.
void ArrayPlan::advance() {
    const int threads = std::max(
        1, std::min(world_.sweepPlan.threadsFor(static_cast<std::size_t>(world_.cellCount())),
                    nz_ / kPlanesPerThread));
#pragma omp parallel num_threads(threads)
    {
#ifdef _OPENMP
        const std::int32_t team = omp_get_num_threads(), t = omp_get_thread_num();
#else
        const std::int32_t team = 1, t = 0;
#endif
        const auto z0 = static_cast<std::int32_t>(std::int64_t{nz_} * t / team);
        const auto z1 = static_cast<std::int32_t>(std::int64_t{nz_} * (t + 1) / team);
        if (z0 < z1) advanceERows({z0, 0, ny_});
#pragma omp barrier
        if (z0 < z1) advanceSlab(z0, z1);
    }
}
