// The array plan's time step: the TF/SF corrections, the row kernels of each class with the
// face actions, and the entry points of the schedules that walk them.
#include <algorithm>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "engine/ArrayPlan.hpp"
#include "engine/SlabPeers.hpp"
#include "world/World3D.hpp"

// A correction goes to its receiving cell's class; compileInjections made sure that the class
// takes it.
void ArrayPlan::apply(const Injection& c, const double* slot) {
    const double incident = slot ? slot[c.source] : *c.incident;
    const double value = c.sign * incident / c.divisor;
    double* const fields[6] = {Ex_.get(), Ey_.get(), Ez_.get(), Hx_.get(), Hy_.get(), Hz_.get()};
    double& field = fields[c.component][c.field];
    withMaterial(c.kind, [&]<class T>() {
        if constexpr (T::takesInjectedCurrents)
            formOf<T>().inject(field, c.component, c.slot, value);
    });
}

// One half step of row (y, z): E from the curl of H (E), or the row's corrections and H from the
// curl of E, each run with its class's kernel, with the face actions before and after. A row's
// corrections touch that row's cells only, so rows may go to different threads.
template <bool E>
void ArrayPlan::advanceRow(std::int32_t y, std::int32_t z, const double* slot) {
    const std::size_t row = rowOf(y, z);
    if constexpr (!E) {
        for (std::size_t c = injectH_.start[row]; c < injectH_.start[row + 1]; ++c)
            apply(injectH_.list[c], slot);
    }
    // F is the family advanced, O the other one.
    double* const f[3] = {E ? Ex_.get() : Hx_.get(), E ? Ey_.get() : Hy_.get(),
                          E ? Ez_.get() : Hz_.get()};
    double* const o[3] = {E ? Hx_.get() : Ex_.get(), E ? Hy_.get() : Ey_.get(),
                          E ? Hz_.get() : Ez_.get()};
    const HalfStep half{f[0], f[1], f[2], o[0], o[1], o[2], {sy_, sz_, dX_, dY_, dZ_}, dT_};
    const std::size_t f0 = fieldIndex(0, y, z);
    faces_.before<E>(o, f0, nx_);
    for (std::size_t r = rowRuns_[row]; r < rowRuns_[row + 1]; ++r) {
        const Run run = runs_[r];
        const ArrayRun cells{f0 + static_cast<std::size_t>(run.x0),
                             f0 + static_cast<std::size_t>(run.x1), run.first, run.coefficients,
                             run.varying};
        withMaterial(run.kind, [&]<class T>() { formOf<T>().template advance<E>(half, cells); });
    }
    faces_.after<E>(row, f, f0);
}

void ArrayPlan::injectERows(std::int32_t z, std::int32_t y0, std::int32_t y1,
                            const double* incident) {
    const std::size_t end = injectE_.start[rowOf(y1 - 1, z) + 1];
    for (std::size_t c = injectE_.start[rowOf(y0, z)]; c < end; ++c)
        apply(injectE_.list[c], incident);
}

void ArrayPlan::advanceERows(std::int32_t z, std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y) advanceRow<true>(y, z);
}

void ArrayPlan::advanceHRows(std::int32_t z, std::int32_t y0, std::int32_t y1,
                             const double* incident) {
    for (std::int32_t y = y0; y < y1; ++y) advanceRow<false>(y, z, incident);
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

// Tile t of tiles starts at the row where the work of the rows below it, through every plane,
// reaches t / tiles of the whole: tiles of PML rows, dearer per cell, get fewer rows.
std::int32_t ArrayPlan::rowStartOf(std::int32_t t, std::int32_t tiles) const {
    if (t >= tiles) return ny_;
    const double share = rowWork_.back() * t / tiles;
    return static_cast<std::int32_t>(std::lower_bound(rowWork_.begin(), rowWork_.end(), share) -
                                     rowWork_.begin());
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

int ArrayPlan::blockThreads() const {
    const std::size_t cells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_) *
                              static_cast<std::size_t>(z1_ - z0_);
    return world_.sweepPlan.threadsFor(cells);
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
