// The array plan's time step: the TF/SF corrections, the row kernels of each class with the
// bricks' face actions, and the fused pass over slabs of planes and blocks of rows.
#include <algorithm>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "engine/ArrayPlan.hpp"
#include "engine/SlabPeers.hpp"
#include "world/World3D.hpp"

namespace {

// The grid steps and the index strides of the field arrays (x: 1, y: sy, z: sz).
struct Stencil {
    std::size_t sy, sz;
    double dX, dY, dZ;
};

// Cell::curlH by index: the back neighbours are i - 1, i - sy, i - sz.
inline Curl curlH(const double* hx, const double* hy, const double* hz, std::size_t i,
                  const Stencil& s) {
    return {(hz[i] - hz[i - s.sy]) / s.dY - (hy[i] - hy[i - s.sz]) / s.dZ,
            (hx[i] - hx[i - s.sz]) / s.dZ - (hz[i] - hz[i - 1]) / s.dX,
            (hy[i] - hy[i - 1]) / s.dX - (hx[i] - hx[i - s.sy]) / s.dY};
}

// Cell::curlE by index: the front neighbours are i + 1, i + sy, i + sz.
inline Curl curlE(const double* ex, const double* ey, const double* ez, std::size_t i,
                  const Stencil& s) {
    return {(ey[i + s.sz] - ey[i]) / s.dZ - (ez[i + s.sy] - ez[i]) / s.dY,
            (ez[i + 1] - ez[i]) / s.dX - (ex[i + s.sz] - ex[i]) / s.dZ,
            (ex[i + s.sy] - ex[i]) / s.dY - (ey[i + 1] - ey[i]) / s.dX};
}

// The same for one cell at a time, its six divisions as one vector division.
inline Curl curlHOfOne(const double* hx, const double* hy, const double* hz, std::size_t i,
                       const Stencil& s) {
    return curlOfDifferences(hz[i] - hz[i - s.sy], hx[i] - hx[i - s.sz], hy[i] - hy[i - 1],
                             hy[i] - hy[i - s.sz], hz[i] - hz[i - 1], hx[i] - hx[i - s.sy], s.dY,
                             s.dZ, s.dX, s.dZ, s.dX, s.dY);
}
inline Curl curlEOfOne(const double* ex, const double* ey, const double* ez, std::size_t i,
                       const Stencil& s) {
    return curlOfDifferences(ey[i + s.sz] - ey[i], ez[i + 1] - ez[i], ex[i + s.sy] - ex[i],
                             ez[i + s.sy] - ez[i], ex[i + s.sz] - ex[i], ey[i + 1] - ey[i], s.dZ,
                             s.dX, s.dY, s.dY, s.dZ, s.dX);
}

// A run of dielectric (or, for H, Lorentz) cells of one coefficient: F from the curl of G over
// field indices [i0, i1). One loop without branches, vectorised along x.
template <bool E>
__attribute__((noinline)) void advanceUniform(double* __restrict fx, double* __restrict fy,
                                              double* __restrict fz, const double* __restrict gx,
                                              const double* __restrict gy,
                                              const double* __restrict gz, std::size_t i0,
                                              std::size_t i1, const Stencil stencil, double coef) {
    const Stencil s = stencil;  // a copy the stores cannot alias
    for (std::size_t i = i0; i < i1; ++i) {
        if constexpr (E)
            dielectric::advance(fx[i], fy[i], fz[i], curlH(gx, gy, gz, i, s), coef);
        else
            dielectric::advance(fx[i], fy[i], fz[i], curlE(gx, gy, gz, i, s), coef);
    }
}

// A run of PML cells of one coefficient set: F from the flux densities G, which come from the curl
// of the other family O; G's arrays start at the run's first PML cell.
template <bool E, bool OneByOne = false, class Coefficients>
inline void advancePML(double* __restrict fx, double* __restrict fy, double* __restrict fz,
                       double* __restrict gx, double* __restrict gy, double* __restrict gz,
                       const double* __restrict ox, const double* __restrict oy,
                       const double* __restrict oz, const Coefficients k, std::size_t i0,
                       std::size_t i1, const Stencil stencil) {
    const Stencil s = stencil;  // a copy the stores cannot alias
    // One cell at a time, a cell's six divisions are one vector division; along a run, the
    // compiler divides eight cells' values at once.
    auto curl = [&](std::size_t i) {
        if constexpr (E && OneByOne)
            return curlHOfOne(ox, oy, oz, i, s);
        else if constexpr (E)
            return curlH(ox, oy, oz, i, s);
        else if constexpr (OneByOne)
            return curlEOfOne(ox, oy, oz, i, s);
        else
            return curlE(ox, oy, oz, i, s);
    };
    for (std::size_t i = i0, p = 0; i < i1; ++i, ++p) {
        double xPrev, yPrev, zPrev;  // the flux before the step, needed only within it
        if constexpr (E)
            pml::advance(fx[i], fy[i], fz[i], gx[p], gy[p], gz[p], xPrev, yPrev, zPrev, curl(i),
                         k.sums, k.q, k.q.toEX, k.q.toEY, k.q.toEZ);
        else
            pml::advance(fx[i], fy[i], fz[i], gx[p], gy[p], gz[p], xPrev, yPrev, zPrev, curl(i),
                         k.sums, k.q, k.q.toHX, k.q.toHY, k.q.toHZ);
    }
}

// The same, compiled once as a loop of its own for the runs of uniform coefficients; a run of
// fewer cells takes the inline form above, which saves the call and the vector loop's set-up.
template <bool E, class Coefficients>
__attribute__((noinline)) void advancePMLLoop(
    double* __restrict fx, double* __restrict fy, double* __restrict fz, double* __restrict gx,
    double* __restrict gy, double* __restrict gz, const double* __restrict ox,
    const double* __restrict oy, const double* __restrict oz, const Coefficients k, std::size_t i0,
    std::size_t i1, const Stencil stencil) {
    advancePML<E>(fx, fy, fz, gx, gy, gz, ox, oy, oz, k, i0, i1, stencil);
}

// A varying run of PML cells: as advancePML, with each cell's coefficients from the run's block
// (18 columns of length values, in the order of PMLCoefficients).
template <bool E>
__attribute__((noinline)) void advancePMLVarying(
    double* __restrict fx, double* __restrict fy, double* __restrict fz, double* __restrict gx,
    double* __restrict gy, double* __restrict gz, const double* __restrict ox,
    const double* __restrict oy, const double* __restrict oz, const double* __restrict block,
    std::size_t length, std::size_t i0, std::size_t i1, const Stencil stencil) {
    const Stencil s = stencil;  // a copy the stores cannot alias
    const double* c[18];
    for (std::size_t k = 0; k < 18; ++k) c[k] = block + k * length;
    for (std::size_t i = i0, p = 0; i < i1; ++i, ++p) {
        const pml::Sums sums{c[0][p], c[1][p], c[2][p], c[3][p], c[4][p], c[5][p]};
        const PMLQuotients q{c[6][p],  c[7][p],  c[8][p],  c[9][p],  c[10][p], c[11][p],
                             c[12][p], c[13][p], c[14][p], c[15][p], c[16][p], c[17][p]};
        double xPrev, yPrev, zPrev;
        if constexpr (E)
            pml::advance(fx[i], fy[i], fz[i], gx[p], gy[p], gz[p], xPrev, yPrev, zPrev,
                         curlH(ox, oy, oz, i, s), sums, q, q.toEX, q.toEY, q.toEZ);
        else
            pml::advance(fx[i], fy[i], fz[i], gx[p], gy[p], gz[p], xPrev, yPrev, zPrev,
                         curlE(ox, oy, oz, i, s), sums, q, q.toHX, q.toHY, q.toHZ);
    }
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
    if (c.kind == materialIndex<DielectricECell>()) {
        dielectric::inject(field, value, c.component < 3 ? eCoef_[c.slot] : hCoef_[c.slot]);
    } else {  // a Lorentz cell: an injected J replaces the stored one and acts in every later step
        LorentzState& s = lorentz_[c.slot];
        double* const sources[3] = {&s.JxSrc, &s.JySrc, &s.JzSrc};
        if (c.component < 3)
            *sources[c.component] = value;
        else
            dielectric::inject(field, value, s.hCoef);
    }
}

// One half step of row (y, z): E from the curl of H (E), or the row's corrections and H from the
// curl of E, each run with its class's kernel, with the face actions before and after. A row's
// corrections touch that row's cells only, so rows may go to different threads.
template <bool E>
void ArrayPlan::advanceRow(std::int32_t y, std::int32_t z) {
    const std::size_t row = rowOf(y, z);
    if constexpr (!E) {
        for (std::size_t c = injectH_.start[row]; c < injectH_.start[row + 1]; ++c)
            apply(injectH_.list[c]);
    }
    // F is the family advanced, O the other one, G the PML's flux densities of F.
    double* const fx = E ? Ex_.get() : Hx_.get();
    double* const fy = E ? Ey_.get() : Hy_.get();
    double* const fz = E ? Ez_.get() : Hz_.get();
    double* const ox = E ? Hx_.get() : Ex_.get();
    double* const oy = E ? Hy_.get() : Ey_.get();
    double* const oz = E ? Hz_.get() : Ez_.get();
    double* const gx = E ? Dx_.get() : Bx_.get();
    double* const gy = E ? Dy_.get() : By_.get();
    double* const gz = E ? Dz_.get() : Bz_.get();
    const std::vector<double>& dielectricCoef = E ? eCoef_ : hCoef_;
    const Stencil st{sy_, sz_, dX_, dY_, dZ_};
    const std::size_t f0 = fieldIndex(0, y, z);
    double* const o[3] = {ox, oy, oz};
    faces_.before<E>(o, f0, nx_);
    for (std::size_t r = rowRuns_[row]; r < rowRuns_[row + 1]; ++r) {
        const Run run = runs_[r];
        const std::size_t i0 = f0 + static_cast<std::size_t>(run.x0);
        const std::size_t i1 = f0 + static_cast<std::size_t>(run.x1);
        const std::size_t p0 = run.first;
        if (run.kind == materialIndex<DielectricECell>()) {
            advanceUniform<E>(fx, fy, fz, ox, oy, oz, i0, i1, st, dielectricCoef[run.coefficients]);
        } else if (run.kind == materialIndex<PMLCell>() && run.varying) {
            const PMLBlock& b = pmlBlocks_[run.coefficients];
            advancePMLVarying<E>(fx, fy, fz, gx + p0, gy + p0, gz + p0, ox, oy, oz,
                                 pmlBlockValues_.data() + b.offset, b.length, i0, i1, st);
        } else if (run.kind == materialIndex<PMLCell>()) {
            const PMLCoefficients& k = pmlCoefficients_[run.coefficients];
            if (i1 - i0 < static_cast<std::size_t>(kShortPMLRun))
                advancePML<E, true>(fx, fy, fz, gx + p0, gy + p0, gz + p0, ox, oy, oz, k, i0, i1,
                                    st);
            else
                advancePMLLoop<E>(fx, fy, fz, gx + p0, gy + p0, gz + p0, ox, oy, oz, k, i0, i1, st);
        } else if constexpr (E) {
            for (std::size_t i = i0, p = p0; i < i1; ++i, ++p) {
                LorentzState& s = lorentz_[p];
                double xNext, yNext, zNext;
                lorentz::advanceE(fx[i], fy[i], fz[i], s.ExPrev, s.EyPrev, s.EzPrev, xNext, yNext,
                                  zNext, s.JxSrc, s.JySrc, s.JzSrc, polesOf(s), s.c1, s.c2, s.c3,
                                  dT_, curlHOfOne(ox, oy, oz, i, st));
            }
        } else {
            for (std::size_t i = i0, p = p0; i < i1; ++i, ++p)
                dielectric::advance(fx[i], fy[i], fz[i], curlEOfOne(ox, oy, oz, i, st),
                                    lorentz_[p].hCoef);
        }
    }
    double* const f[3] = {fx, fy, fz};
    faces_.after<E>(row, f, f0);
}

void ArrayPlan::injectERows(std::int32_t z, std::int32_t y0, std::int32_t y1) {
    const std::size_t end = injectE_.start[rowOf(y1 - 1, z) + 1];
    for (std::size_t c = injectE_.start[rowOf(y0, z)]; c < end; ++c) apply(injectE_.list[c]);
}

void ArrayPlan::advanceERows(std::int32_t z, std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y) advanceRow<true>(y, z);
}

void ArrayPlan::advanceHRows(std::int32_t z, std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y) advanceRow<false>(y, z);
}

std::int32_t ArrayPlan::rowsPerBlock() const {
    return static_cast<std::int32_t>(std::clamp<std::size_t>(
        cellsPerBlock / static_cast<std::size_t>(nx_), 1, static_cast<std::size_t>(ny_)));
}

// Thread t of team starts at the plane where the work of the planes below it reaches t / team of
// the whole, so that a slab of PML planes, dearer per cell, gets fewer planes than one of vacuum.
std::int32_t ArrayPlan::slabStart(std::int32_t t, std::int32_t team) const {
    if (t >= team) return z1_;
    const double share = planeWork_.back() * t / team;
    return z0_ +
           static_cast<std::int32_t>(std::lower_bound(planeWork_.begin(), planeWork_.end(), share) -
                                     planeWork_.begin());
}

// Split among ranks, the slab's ghost planes take their neighbours' planes twice a step: before
// the E sweep the H below (the curl of H reads Hx and Hy of plane z - 1), and once the lowest
// plane's E is final, the E above (the curl of E reads Ex and Ey of plane z + 1), which the top
// plane's H update needs.
void ArrayPlan::exchangeUp() {
    if (!peers_) return;
    const std::size_t top = sz_ * static_cast<std::size_t>(z1_ - z0_);
    peers_->sendUp(Hx_.get(), Hy_.get(), top, 0, sz_);
}

void ArrayPlan::exchangeDown() {
    if (!peers_) return;
    const std::size_t ghostAbove = sz_ * static_cast<std::size_t>(z1_ - z0_) + sz_;
    peers_->sendDown(Ex_.get(), Ey_.get(), sz_, ghostAbove, sz_);
}

// A volume's pass over slabs of whole planes uses as many threads as its sweep plan gives two
// planes each; a plane world's half as many as its sweep plan gives enough cells, one plane each
// at least.
int ArrayPlan::passThreads() const {
    const std::int32_t planes = z1_ - z0_;
    const std::size_t cells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_) *
                              static_cast<std::size_t>(planes);
    if (plane_) return std::max(1, std::min(world_.sweepPlan.threadsFor(cells), planes));
    return world_.sweepPlan.threadsForSlabs(cells, planes);
}

void ArrayPlan::prepare() {
    const int threads = passThreads();
    if (threads == scheduleThreads_) return;
    scheduleThreads_ = threads;
    pass_ = Schedule(threads), passOne_ = Schedule(1);
    if (plane_) {
        passH_ = Schedule(threads), passHOne_ = Schedule(1);
        pass_.addPlaneHalf(*this, 0, true, 0, threads);
        passH_.addPlaneHalf(*this, 0, false, 0, threads);
        passOne_.addPlaneHalf(*this, 0, true, 0, 1);
        passHOne_.addPlaneHalf(*this, 0, false, 0, 1);
    } else {
        pass_.addVolumePass(*this, 0);
        passOne_.addVolumePass(*this, 0);
    }
}

void ArrayPlan::advance() {
    prepare();
    exchangeUp();
    ArrayPlan* const plans[] = {this};
    runSchedule(pass_, passOne_, plans);
}

void ArrayPlan::advanceE() {
    prepare();
    ArrayPlan* const plans[] = {this};
    runSchedule(pass_, passOne_, plans);
}

void ArrayPlan::advanceH() {
    prepare();
    ArrayPlan* const plans[] = {this};
    runSchedule(passH_, passHOne_, plans);
}
