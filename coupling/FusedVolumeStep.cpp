#include "coupling/FusedVolumeStep.hpp"

#include <algorithm>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "cells/MaterialClasses.hpp"
#include "coupling/tfsf/Rows.hpp"

FusedVolumeStep::FusedVolumeStep(World3D& world, bool sourceTE)
    : world_(world), sourceTE_(sourceTE) {
    if (!world.sourceRegion.sourceWorld || world.cellCount() == 0) {
        usable_ = false;
        return;
    }
    // Every correction of sourceTFH must land on a cell that takes it.
    tfsf::forEachReceivingCell(tfsf::volumeRows(tfsf::Half::H, sourceTE), world, [&](Cell* c) {
        const MaterialIndex material = materialIndexOf(*c);
        if (material == kNotAMaterial ||
            !withMaterial(material, []<class T>() { return T::takesInjectedCurrents; }))
            usable_ = false;
    });
    // A brick's row is that of the cell it acts on. The bricks' cells are few (the faces), so
    // they are looked up while the cells are walked once in index order.
    const auto numBricks = static_cast<std::size_t>(world.numBricks);
    std::vector<const Cell*> targets(numBricks, nullptr);
    std::unordered_map<const Cell*, std::int64_t> rowOfTarget;
    for (std::size_t b = 0; b < numBricks; ++b) {
        const Cell* brick = world.bricks[b];
        const Cell* links[] = {brick->backX,  brick->backY,  brick->backZ,
                               brick->frontX, brick->frontY, brick->frontZ};
        int count = 0;
        for (const Cell* l : links)
            if (l) targets[b] = l, ++count;
        if (count != 1) {
            usable_ = false;
            return;
        }
        rowOfTarget.emplace(targets[b], -1);
    }
    const auto nx = static_cast<std::size_t>(world.NX);
    for (std::size_t i = 0; i < world.cells.size(); ++i) {
        auto found = rowOfTarget.find(world.cells[i]);
        if (found != rowOfTarget.end()) found->second = static_cast<std::int64_t>(i / nx);
    }
    const std::size_t rows =
        static_cast<std::size_t>(world.NY) * static_cast<std::size_t>(world.NZ);
    rowStart_.assign(rows + 1, 0);
    for (const Cell* target : targets) {
        const std::int64_t row = rowOfTarget[target];
        if (row < 0) {  // a brick acting on something that is not a cell of this world
            usable_ = false;
            return;
        }
        ++rowStart_[static_cast<std::size_t>(row) + 1];
    }
    for (std::size_t r = 0; r < rows; ++r) rowStart_[r + 1] += rowStart_[r];
    bricks_.assign(numBricks, nullptr);
    std::vector<std::size_t> next(rowStart_.begin(), rowStart_.end() - 1);
    for (std::size_t b = 0; b < numBricks; ++b)
        bricks_[next[static_cast<std::size_t>(rowOfTarget[targets[b]])]++] = world.bricks[b];
}

template <bool E>
void FusedVolumeStep::applyBricks(RowSpan rows) const {
    const std::size_t plane =
        static_cast<std::size_t>(rows.z) * static_cast<std::size_t>(world_.NY);
    const std::size_t first = rowStart_[plane + static_cast<std::size_t>(rows.y0)];
    const std::size_t last = rowStart_[plane + static_cast<std::size_t>(rows.y1)];
    for (std::size_t b = first; b < last; ++b) E ? bricks_[b]->updateE() : bricks_[b]->updateH();
}

namespace {

// The index of the first cell of row y in plane z.
std::size_t rowBase(const World3D& w, std::int32_t z, std::int32_t y) {
    return static_cast<std::size_t>(w.NX) *
           (static_cast<std::size_t>(y) +
            static_cast<std::size_t>(w.NY) * static_cast<std::size_t>(z));
}

}  // namespace

void FusedVolumeStep::advanceE(RowSpan rows) const {
    world_.sweepPlan.updateESlice(world_.cells.data(), rowBase(world_, rows.z, rows.y0),
                                  rowBase(world_, rows.z, rows.y1));
    applyBricks<true>(rows);
}

void FusedVolumeStep::advanceH(RowSpan rows, bool withBricks) const {
    if (rows.y0 >= rows.y1) return;
    tfsf::applyRowsInBlock(tfsf::volumeRows(tfsf::Half::H, sourceTE_), world_,
                           *world_.sourceRegion.sourceWorld, rows.z, rows.y0, rows.y1);
    world_.sweepPlan.updateHSlice(world_.cells.data(), rowBase(world_, rows.z, rows.y0),
                                  rowBase(world_, rows.z, rows.y1));
    if (withBricks) applyBricks<false>(rows);
}

// Block [a, b) advances E of its rows and H of rows [a-1, b-1), the first block from row 0 and the
// last to row NY-1; H lags E by one plane. The slab's top plane's H needs the E of the plane above,
// which the next slab advanced before the first barrier. The bricks' H action on the slab's lowest
// plane waits for the second barrier (see advance).
void FusedVolumeStep::advanceSlab(std::int32_t z0, std::int32_t z1) const {
    const std::int32_t ny = world_.NY;
    const auto rowsPerBlock = static_cast<std::int32_t>(std::clamp<std::size_t>(
        cellsPerBlock / static_cast<std::size_t>(world_.NX), 1, static_cast<std::size_t>(ny)));
    for (std::int32_t a = 0; a < ny; a += rowsPerBlock) {
        const std::int32_t b = std::min(ny, a + rowsPerBlock);
        const std::int32_t h0 = a == 0 ? 0 : a - 1, h1 = b == ny ? ny : b - 1;
        for (std::int32_t z = z0 + 1; z < z1; ++z) {
            advanceE({z, a, b});
            advanceH({z - 1, h0, h1}, z - 1 != z0);
        }
        advanceH({z1 - 1, h0, h1}, z1 - 1 != z0);
    }
}

// Each thread owns a slab of whole planes [z0, z1). First every thread advances the E of its
// lowest plane; after a barrier each walks its slab (advanceSlab). Between the barriers no thread
// writes what another reads: the lower slab reads the E of the upper slab's lowest plane, and the
// upper slab read the H of the lower slab's top plane before the first barrier. The H action of
// the bricks of each slab's lowest plane also writes E components (zeros over zeros) that the lower
// slab reads, so it waits for the second barrier; nothing reads that plane's H after its update in
// this step.
void FusedVolumeStep::advance() {
    const std::int32_t nz = world_.NZ, ny = world_.NY;
    const int threads = world_.sweepPlan.threadsForSlabs(world_.cells.size(), nz);

#pragma omp parallel num_threads(threads)
    {
#ifdef _OPENMP
        const std::int32_t team = omp_get_num_threads(), t = omp_get_thread_num();
#else
        const std::int32_t team = 1, t = 0;
#endif
        const std::int32_t z0 = static_cast<std::int32_t>(std::int64_t{nz} * t / team);
        const std::int32_t z1 = static_cast<std::int32_t>(std::int64_t{nz} * (t + 1) / team);
        if (z0 < z1) advanceE({z0, 0, ny});
#pragma omp barrier
        if (z0 < z1) advanceSlab(z0, z1);
#pragma omp barrier
        if (z0 < z1) applyBricks<false>({z0, 0, ny});
    }
}
