#include "coupling/FusedVolumeStep.hpp"

#include <algorithm>
#include <typeinfo>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "coupling/CorrectionTable.hpp"

FusedVolumeStep::FusedVolumeStep(World3D& world, bool sourceTE)
    : world_(world), sourceTE_(sourceTE) {
    if (!world.sourceWorld || world.cellCount() == 0) {
        usable_ = false;
        return;
    }
    // Every correction of sourceTFH must land on a cell that takes it.
    tfsf::forEachReceivingCell(tfsf::volumeRows(tfsf::Half::H, sourceTE), world, [&](Cell* c) {
        const std::type_info& t = typeid(*c);
        if (t != typeid(DielectricECell) && t != typeid(LorentzCell)) usable_ = false;
    });
    // A brick's plane is that of the cell it acts on; cells are found by address.
    std::vector<std::int32_t> planeOfCell(world.cells.size());
    const std::size_t perPlane = planeCells();
    for (std::size_t i = 0; i < world.cells.size(); ++i)
        planeOfCell[i] = static_cast<std::int32_t>(i / perPlane);
    std::vector<std::pair<const Cell*, std::int32_t>> byAddress;
    byAddress.reserve(world.cells.size());
    for (std::size_t i = 0; i < world.cells.size(); ++i)
        byAddress.emplace_back(world.cells[i], planeOfCell[i]);
    std::sort(byAddress.begin(), byAddress.end());
    bricksOfPlane_.assign(static_cast<std::size_t>(world.NZ), {});
    for (std::int32_t b = 0; b < world.numBricks; ++b) {
        Cell* brick = world.bricks[static_cast<std::size_t>(b)];
        const Cell* links[] = {brick->backX,  brick->backY,  brick->backZ,
                               brick->frontX, brick->frontY, brick->frontZ};
        const Cell* target = nullptr;
        int count = 0;
        for (const Cell* l : links)
            if (l) target = l, ++count;
        auto found = std::lower_bound(byAddress.begin(), byAddress.end(),
                                      std::make_pair(target, std::int32_t{-1}));
        if (count != 1 || found == byAddress.end() || found->first != target) {
            usable_ = false;
            return;
        }
        bricksOfPlane_[static_cast<std::size_t>(found->second)].push_back(brick);
    }
}

std::size_t FusedVolumeStep::planeCells() const {
    return static_cast<std::size_t>(world_.NX) * static_cast<std::size_t>(world_.NY);
}

template <bool E>
void FusedVolumeStep::applyBricks(std::int32_t z) const {
    if (z < 0 || z >= world_.NZ) return;
    for (Cell* brick : bricksOfPlane_[static_cast<std::size_t>(z)])
        E ? brick->updateE() : brick->updateH();
}

namespace {

// Below this many cells per thread and phase, the two barriers of a phase cost more than they save.
constexpr std::size_t kCellsPerPhase = 2048;

}  // namespace

// Phase p runs, on one thread, the E bricks of plane p-1, the corrections of plane p-2 and the H
// bricks of plane p-3; then, split over the threads, the H update of plane p-2 and the E update of
// plane p (neither reads what the other writes).
void FusedVolumeStep::advance() {
    const std::int32_t nz = world_.NZ;
    const std::size_t perPlane = planeCells();
    Cell* const* cells = world_.cells.data();
    const SweepPlan& plan = world_.sweepPlan;
    const World3D& source = *world_.sourceWorld;
    const auto rows = tfsf::volumeRows(tfsf::Half::H, sourceTE_);

    // The team stays together for the whole pass, so it is sized by the whole world; a phase,
    // which sweeps two planes, still gives each thread at least kCellsPerPhase cells.
    const int threads = std::min(plan.threadsFor(world_.cells.size()),
                                 std::max(1, static_cast<int>(2 * perPlane / kCellsPerPhase)));

#pragma omp parallel num_threads(threads)
    {
#ifdef _OPENMP
        const std::size_t count = static_cast<std::size_t>(omp_get_num_threads());
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
#else
        const std::size_t count = 1, t = 0;
#endif
        const std::size_t lo = perPlane * t / count, hi = perPlane * (t + 1) / count;
        for (std::int32_t p = 0; p <= nz + 1; ++p) {
#pragma omp single
            {
                applyBricks<true>(p - 1);
                if (p - 2 >= 0 && p - 2 < nz) tfsf::applyRowsInPlane(rows, world_, source, p - 2);
                applyBricks<false>(p - 3);
            }
            if (p - 2 >= 0 && p - 2 < nz) {
                const std::size_t base = perPlane * static_cast<std::size_t>(p - 2);
                plan.updateHSlice(cells, base + lo, base + hi);
            }
            if (p < nz) {
                const std::size_t base = perPlane * static_cast<std::size_t>(p);
                plan.updateESlice(cells, base + lo, base + hi);
            }
#pragma omp barrier
        }
#pragma omp single
        applyBricks<false>(nz - 1);
    }
}
