#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ArrayPlan;

// A time step as data: for each thread of a team, the list of what it does, in order. An action
// makes the TF/SF corrections before the E update of rows [y0, y1) of planes [z0, z1) of one of
// the step's plans, advances their E or H (H with each row's corrections; both with the face
// actions), waits for the whole team, or has the plan's slab exchange its ghost planes with the
// ranks around it. A thread makes the E corrections of the rows whose E it advances, before it:
// all of its rows at once, so that their loads overlap. Every thread's list holds the same number
// of barriers; between two barriers no thread writes what another reads. The kernels know nothing
// of it, so another order of the same actions (another blocking of the planes) replaces it without
// them.
struct StepAction {
    enum Kind : std::uint8_t { InjectE, ERows, HRows, Barrier, ExchangeDown };
    Kind kind;
    std::uint8_t plan = 0;                        // the plan's place in the step's list of plans
    std::int32_t z0 = 0, z1 = 0, y0 = 0, y1 = 0;  // rows [y0, y1) of each plane of [z0, z1)
};

class Schedule {
public:
    explicit Schedule(int threads = 1) : lists_(static_cast<std::size_t>(threads)) {}
    int threads() const { return static_cast<int>(lists_.size()); }

    void add(int thread, StepAction a) { lists_[static_cast<std::size_t>(thread)].push_back(a); }
    // A barrier in every thread's list.
    void barrier();
    std::size_t barriers() const;

    // Walks thread's list over plans (the step's plans by their place). Without barriers, one
    // thread walks a one-thread schedule outside any team.
    void walk(int thread, ArrayPlan* const* plans, bool barriers = true) const;

    // The fused pass of a volume plan (plan at place) on team threads: each thread's slab of
    // planes [z0, z1), the E of its lowest plane, a barrier (then, split among ranks, the exchange
    // of the E planes and another), then the slab in blocks of rows: E of block rows [a, b) in
    // plane z, then H of rows [a-1, b-1) in plane z-1, the first block from row 0 and the last to
    // the plane's last row; H lags E by one plane. The slab's top plane's H needs the E of the
    // plane above, which the next slab advanced before the barrier. Between the barrier and the
    // end no thread writes what another reads.
    void addVolumePass(const ArrayPlan& plan, std::uint8_t place);
    // Thread t's lowest-plane E alone (volumeLowPlanes) and the rest (volumeSlabs), for a step
    // that puts other work between them.
    void addVolumeLowPlanes(const ArrayPlan& plan, std::uint8_t place);
    void addVolumeSlabs(const ArrayPlan& plan, std::uint8_t place);

    // E (or H) of every row of a plane plan, its planes split among threads [first, first + count)
    // in contiguous runs, as even as whole planes allow.
    void addPlaneHalf(const ArrayPlan& plan, std::uint8_t place, bool E, int first, int count);

private:
    std::vector<std::vector<StepAction>> lists_;
};

// Walks schedule with a team of its threads over plans, in one parallel region; one-thread, a
// schedule of one thread, or a team smaller than schedule's, walks alone instead (on a team's
// first thread). Run inside a parallel region by every thread of it, walkInTeam does the same
// without a region of its own.
void runSchedule(const Schedule& schedule, const Schedule& oneThread, ArrayPlan* const* plans);
void walkInTeam(const Schedule& schedule, const Schedule& oneThread, ArrayPlan* const* plans);
