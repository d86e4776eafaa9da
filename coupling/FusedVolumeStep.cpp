#include "coupling/FusedVolumeStep.hpp"

#include <algorithm>
#include <typeinfo>
#include <unordered_map>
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
    // A brick's plane is that of the cell it acts on. The bricks' cells are few (the faces), so
    // they are looked up while the cells are walked once in index order.
    std::vector<const Cell*> targets(static_cast<std::size_t>(world.numBricks), nullptr);
    std::unordered_map<const Cell*, std::int32_t> planeOfTarget;
    for (std::int32_t b = 0; b < world.numBricks; ++b) {
        const Cell* brick = world.bricks[static_cast<std::size_t>(b)];
        const Cell* links[] = {brick->backX,  brick->backY,  brick->backZ,
                               brick->frontX, brick->frontY, brick->frontZ};
        int count = 0;
        for (const Cell* l : links)
            if (l) targets[static_cast<std::size_t>(b)] = l, ++count;
        if (count != 1) {
            usable_ = false;
            return;
        }
        planeOfTarget.emplace(targets[static_cast<std::size_t>(b)], -1);
    }
    const std::size_t perPlane = planeCells();
    for (std::size_t i = 0; i < world.cells.size(); ++i) {
        auto found = planeOfTarget.find(world.cells[i]);
        if (found != planeOfTarget.end()) found->second = static_cast<std::int32_t>(i / perPlane);
    }
    bricksOfPlane_.assign(static_cast<std::size_t>(world.NZ), {});
    for (std::int32_t b = 0; b < world.numBricks; ++b) {
        const std::int32_t plane = planeOfTarget[targets[static_cast<std::size_t>(b)]];
        if (plane < 0) {  // a brick acting on something that is not a cell of this world
            usable_ = false;
            return;
        }
        bricksOfPlane_[static_cast<std::size_t>(plane)].push_back(
            world.bricks[static_cast<std::size_t>(b)]);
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

// Each thread takes a slab of at least this many z planes.
constexpr std::int32_t kPlanesPerThread = 2;

}  // namespace

void FusedVolumeStep::advancePlaneE(std::int32_t z) const {
    const std::size_t perPlane = planeCells(), base = perPlane * static_cast<std::size_t>(z);
    world_.sweepPlan.updateESlice(world_.cells.data(), base, base + perPlane);
    applyBricks<true>(z);
}

void FusedVolumeStep::advancePlaneH(std::int32_t z, bool withBricks) const {
    const std::size_t perPlane = planeCells(), base = perPlane * static_cast<std::size_t>(z);
    tfsf::applyRowsInPlane(tfsf::volumeRows(tfsf::Half::H, sourceTE_), world_, *world_.sourceWorld,
                           z);
    world_.sweepPlan.updateHSlice(world_.cells.data(), base, base + perPlane);
    if (withBricks) applyBricks<false>(z);
}

// Each thread owns a slab of whole planes [z0, z1). First every thread advances the E of its
// lowest plane; after a barrier each walks its slab upwards, advancing the E of plane z and then
// the H of plane z-1, and ends with the H of its top plane, which needs the E of the next slab's
// lowest plane, final before the barrier. Between the barriers no thread writes what another
// reads: the lower slab reads the E of the upper slab's lowest plane, and the upper slab read the
// H of the lower slab's top plane before the first barrier. The H action of the bricks of each
// slab's lowest plane also writes E components (zeros over zeros) that the lower slab reads, so it
// waits for the second barrier; nothing reads that plane's H after its update in this step.
void FusedVolumeStep::advance() {
    const std::int32_t nz = world_.NZ;
    const int threads = std::max(
        1, std::min(world_.sweepPlan.threadsFor(world_.cells.size()), nz / kPlanesPerThread));

#pragma omp parallel num_threads(threads)
    {
#ifdef _OPENMP
        const std::int32_t team = omp_get_num_threads(), t = omp_get_thread_num();
#else
        const std::int32_t team = 1, t = 0;
#endif
        const std::int32_t z0 = static_cast<std::int32_t>(std::int64_t{nz} * t / team);
        const std::int32_t z1 = static_cast<std::int32_t>(std::int64_t{nz} * (t + 1) / team);
        if (z0 < z1) advancePlaneE(z0);
#pragma omp barrier
        for (std::int32_t z = z0 + 1; z < z1; ++z) {
            advancePlaneE(z);
            advancePlaneH(z - 1, z - 1 != z0);
        }
        if (z0 < z1) advancePlaneH(z1 - 1, z1 - 1 != z0);
#pragma omp barrier
        if (z0 < z1) applyBricks<false>(z0);
    }
}
