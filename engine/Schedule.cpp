/*
 * Turns a time step into one list of actions per thread, then walks the lists. The add functions
 * only append, so the order of their calls is the order of the work. runSchedule opens the
 * parallel region, walkInTeam chooses the lists that suit the team it finds, and walk hands each
 * action to its plan.
 */
#include "engine/Schedule.hpp"

#include <algorithm>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "engine/ArrayPlan.hpp"

void Schedule::barrier() {
    for (auto& list : lists_) list.push_back({StepAction::Barrier});
}

std::size_t Schedule::barriers() const {
    return lists_.empty() ? 0
                          : static_cast<std::size_t>(std::count_if(
                                lists_[0].begin(), lists_[0].end(),
                                [](const StepAction& a) { return a.kind == StepAction::Barrier; }));
}

void Schedule::walk(int thread, ArrayPlan* const* plans, bool barriers) const {
    for (const StepAction& a : lists_[static_cast<std::size_t>(thread)]) {
        switch (a.kind) {
            case StepAction::InjectE:
                for (std::int32_t z = a.z0; z < a.z1; ++z)
                    plans[a.plan]->injectERows(z, a.y0, a.y1);
                break;
            case StepAction::ERows:
                for (std::int32_t z = a.z0; z < a.z1; ++z)
                    plans[a.plan]->advanceERows(z, a.y0, a.y1);
                break;
            case StepAction::HRows:
                for (std::int32_t z = a.z0; z < a.z1; ++z)
                    plans[a.plan]->advanceHRows(z, a.y0, a.y1);
                break;
            case StepAction::Barrier:
                // Every thread of the team must meet this barrier; one thread walking alone inside
                // a larger team would wait here for the others without end.
                if (barriers) {
#pragma omp barrier
                }
                break;
            case StepAction::ExchangeDown:
                plans[a.plan]->exchangeDown();
                break;
        }
    }
}

void Schedule::addVolumeLowPlanes(const ArrayPlan& plan, std::uint8_t place) {
    const int team = threads();
    for (int t = 0; t < team; ++t) {
        const std::int32_t z0 = plan.slabStartOf(t, team), z1 = plan.slabStartOf(t + 1, team);
        if (z0 >= z1) continue;
        add(t, {StepAction::InjectE, place, z0, z1, 0, plan.rowsPerPlane()});
        add(t, {StepAction::ERows, place, z0, z0 + 1, 0, plan.rowsPerPlane()});
    }
}

void Schedule::addVolumeSlabs(const ArrayPlan& plan, std::uint8_t place) {
    if (plan.peers()) {
        // One thread exchanges for all, and the barrier after it keeps the others from going on
        // before it is done. The caller puts a barrier before this, so that the lowest plane's E
        // is ready.
        add(0, {StepAction::ExchangeDown, place});
        barrier();
    }
    const int team = threads();
    const std::int32_t ny = plan.rowsPerPlane(), rowsPerBlock = plan.rowsPerBlock();
    for (int t = 0; t < team; ++t) {
        const std::int32_t z0 = plan.slabStartOf(t, team), z1 = plan.slabStartOf(t + 1, team);
        if (z0 >= z1) continue;
        for (std::int32_t a = 0; a < ny; a += rowsPerBlock) {
            const std::int32_t b = std::min(ny, a + rowsPerBlock);
            // H of row b - 1 needs the new E of row b, and E of row b still needs the old H of row
            // b - 1, so H stops one row short of its block. With ny 10 and rowsPerBlock 4, E takes
            // [0, 4), [4, 8), [8, 10) and H takes [0, 3), [3, 7), [7, 10).
            const std::int32_t h0 = a == 0 ? 0 : a - 1, h1 = b == ny ? ny : b - 1;
            for (std::int32_t z = z0 + 1; z < z1; ++z) {
                add(t, {StepAction::ERows, place, z, z + 1, a, b});
                add(t, {StepAction::HRows, place, z - 1, z, h0, h1});
            }
            add(t, {StepAction::HRows, place, z1 - 1, z1, h0, h1});
        }
    }
}

void Schedule::addVolumePass(const ArrayPlan& plan, std::uint8_t place) {
    addVolumeLowPlanes(plan, place);
    barrier();
    addVolumeSlabs(plan, place);
}

void Schedule::addPlaneHalf(const ArrayPlan& plan, std::uint8_t place, bool E, int first,
                            int count) {
    const std::int32_t planes = plan.slab().z1 - plan.slab().z0, z0 = plan.slab().z0;
    count = std::max(1, std::min(count, planes));
    for (int i = 0; i < count; ++i) {
        // The product is made in 64 bits so that it cannot overflow. 7 planes on 3 threads give
        // the runs [0, 2), [2, 4) and [4, 7), counted from z0.
        const std::int32_t from = z0 + static_cast<std::int32_t>(std::int64_t{planes} * i / count);
        const std::int32_t to =
            z0 + static_cast<std::int32_t>(std::int64_t{planes} * (i + 1) / count);
        if (from >= to) continue;
        if (E) add(first + i, {StepAction::InjectE, place, from, to, 0, plan.rowsPerPlane()});
        add(first + i,
            {E ? StepAction::ERows : StepAction::HRows, place, from, to, 0, plan.rowsPerPlane()});
    }
}

void walkInTeam(const Schedule& schedule, const Schedule& oneThread, ArrayPlan* const* plans) {
#ifdef _OPENMP
    const int team = omp_get_num_threads(), t = omp_get_thread_num();
#else
    const int team = 1, t = 0;
#endif
    // OpenMP may grant fewer threads than asked for, and lists without a thread would go undone;
    // the first thread then does the one-thread schedule and the others nothing.
    if (team == schedule.threads())
        schedule.walk(t, plans);
    else if (t == 0)
        oneThread.walk(0, plans, false);
}

void runSchedule(const Schedule& schedule, const Schedule& oneThread, ArrayPlan* const* plans) {
    if (schedule.threads() == 1) return oneThread.walk(0, plans, false);
#pragma omp parallel num_threads(schedule.threads())
    walkInTeam(schedule, oneThread, plans);
}
