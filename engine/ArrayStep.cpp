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

void zero(double* a, std::size_t from, std::size_t count) {
    std::fill(a + from, a + from + count, 0.0);
}

}  // namespace

// A correction goes to its receiving cell's class; compileInjections made sure that the class
// takes it.
void ArrayPlan::apply(const Injection& c) {
    const double value = c.sign * *c.incident / c.divisor;
    double* const fields[6] = {Ex_.get(), Ey_.get(), Ez_.get(), Hx_.get(), Hy_.get(), Hz_.get()};
    double& field = fields[c.component][c.field];
    withMaterial(c.kind, [&]<class T>() {
        if constexpr (T::takesInjectedCurrents)
            formOf<T>().inject(field, c.component, c.slot, value);
    });
}

// The corrections before the E sweep, shared among the team: each row's corrections touch that
// row's cells only, so rows may go to different threads. Called by every thread of the team.
void ArrayPlan::injectERows() {
    const auto rows = static_cast<std::int64_t>(injectE_.start.size()) - 1;
#pragma omp for schedule(dynamic, 64)
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::size_t c = injectE_.start[static_cast<std::size_t>(r)];
             c < injectE_.start[static_cast<std::size_t>(r) + 1]; ++c)
            apply(injectE_.list[c]);
}

// One half step of row (y, z): E from the curl of H (E), or H from the curl of E, each run with its
// class's kernel, then the bricks' action on the row's face cells. Before H, the row's corrections.
template <bool E>
void ArrayPlan::advanceRow(std::int32_t y, std::int32_t z) {
    const std::size_t row = rowOf(y, z);
    if constexpr (!E) {
        for (std::size_t c = injectH_.start[row]; c < injectH_.start[row + 1]; ++c)
            apply(injectH_.list[c]);
    }
    // F is the family advanced, O the other one.
    double* const fx = E ? Ex_.get() : Hx_.get();
    double* const fy = E ? Ey_.get() : Hy_.get();
    double* const fz = E ? Ez_.get() : Hz_.get();
    const HalfStep half{fx,
                        fy,
                        fz,
                        E ? Hx_.get() : Ex_.get(),
                        E ? Hy_.get() : Ey_.get(),
                        E ? Hz_.get() : Ez_.get(),
                        {sy_, sz_, dX_, dY_, dZ_},
                        dT_};
    const std::size_t f0 = fieldIndex(0, y, z);
    for (std::size_t r = rowRuns_[row]; r < rowRuns_[row + 1]; ++r) {
        const Run run = runs_[r];
        const ArrayRun cells{f0 + static_cast<std::size_t>(run.x0),
                             f0 + static_cast<std::size_t>(run.x1), run.first, run.coefficients,
                             run.varying};
        withMaterial(run.kind,
                     [&]<class T>() { formOf<T>().template advance<E>(half, cells); });
    }
    // The PEC bricks' action: a brick on a high face clears all three components of its cell, one
    // on the low face normal to an axis the two tangential E components (E) or the normal H
    // component (H).
    double* const f[3] = {fx, fy, fz};
    const auto n = static_cast<std::size_t>(nx_);
    auto clearLow = [&](int normal, std::size_t from, std::size_t count) {
        for (int c = 0; c < 3; ++c)
            if ((c != normal) == E) zero(f[c], from, count);
    };
    if (y == ny_ - 1 || z == nz_ - 1) {
        for (double* component : f) zero(component, f0, n);
        return;
    }
    if (z == 0) clearLow(2, f0, n);
    if (y == 0) clearLow(1, f0, n);
    clearLow(0, f0, 1);
    for (double* component : f) component[f0 + n - 1] = 0.0;
}

void ArrayPlan::advanceERows(RowSpan rows) {
    for (std::int32_t y = rows.y0; y < rows.y1; ++y) advanceRow<true>(y, rows.z);
}

void ArrayPlan::advanceHRows(RowSpan rows) {
    for (std::int32_t y = rows.y0; y < rows.y1; ++y) advanceRow<false>(y, rows.z);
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

// Thread t of team starts at the plane where the work of the planes below it reaches t / team of
// the whole, so that a slab of PML planes, dearer per cell, gets fewer planes than one of vacuum.
std::int32_t ArrayPlan::slabStart(std::int32_t t, std::int32_t team) const {
    if (t >= team) return z1_;
    const double share = planeWork_.back() * t / team;
    return z0_ +
           static_cast<std::int32_t>(std::lower_bound(planeWork_.begin(), planeWork_.end(), share) -
                                     planeWork_.begin());
}

// Each thread owns a slab of whole planes [z0, z1). First the team makes the corrections before
// the E sweep, then every thread advances the E of its lowest plane; after a barrier each walks its
// slab. Between the barrier and the end no thread writes what another reads: the lower slab reads
// the E of the upper slab's lowest plane, final before the barrier, and nothing reads the H of
// another slab's planes.
//
// Split among ranks, the slab's ghost planes take their neighbours' planes twice a step: before
// the E sweep the H below (the curl of H reads Hx and Hy of plane z - 1), and once the lowest
// plane's E is final, the E above (the curl of E reads Ex and Ey of plane z + 1), which the top
// plane's H update needs.
void ArrayPlan::advance() {
    const std::int32_t planes = z1_ - z0_;
    const int threads = world_.sweepPlan.threadsForSlabs(static_cast<std::size_t>(nx_) *
                                                             static_cast<std::size_t>(ny_) *
                                                             static_cast<std::size_t>(planes),
                                                         planes);
    const std::size_t top = sz_ * static_cast<std::size_t>(planes), ghostAbove = top + sz_;
    if (peers_) peers_->sendUp(Hx_.get(), Hy_.get(), top, 0, sz_);
#pragma omp parallel num_threads(threads)
    {
#ifdef _OPENMP
        const std::int32_t team = omp_get_num_threads(), t = omp_get_thread_num();
#else
        const std::int32_t team = 1, t = 0;
#endif
        const std::int32_t z0 = slabStart(t, team), z1 = slabStart(t + 1, team);
        injectERows();  // ends with a barrier
        if (z0 < z1) advanceERows({z0, 0, ny_});
#pragma omp barrier
        if (peers_) {
#pragma omp master
            peers_->sendDown(Ex_.get(), Ey_.get(), sz_, ghostAbove, sz_);
#pragma omp barrier
        }
        if (z0 < z1) advanceSlab(z0, z1);
    }
}
