/*
 * Copies a box of one field component into a flat array, x fastest. copy either reads the whole
 * box or, when the plan has peers, has each rank fill in the planes of its own slab and then
 * gathers them. Both ways end in copyRow, which reads the plan's arrays if there is a plan and the
 * cell objects otherwise.
 */
#include "snapshots/FieldSampler.hpp"

#include <algorithm>
#include <cstring>

#include "cells/Cell.hpp"
#include "engine/ArrayPlan.hpp"
#include "engine/SlabPeers.hpp"
#include "world/World3D.hpp"

namespace {

constexpr double Cell::*kMembers[6] = {&Cell::Ex, &Cell::Ey, &Cell::Ez,
                                       &Cell::Hx, &Cell::Hy, &Cell::Hz};

}  // namespace

void FieldSampler::copy(int k, const std::array<std::int32_t, 3>& first,
                        const std::array<std::int32_t, 3>& last, double* out) const {
    const std::size_t row = static_cast<std::size_t>(last[0] - first[0] + 1);
    SlabPeers* const peers = plan_ ? plan_->peers() : nullptr;
    if (peers) {
        // Each rank copies the box's planes in its slab to their place, and rank 0 gathers them.
        const auto plane = row * static_cast<std::size_t>(last[1] - first[1] + 1);
        std::vector<int>& counts = counts_;
        counts.assign(static_cast<std::size_t>(peers->ranks), 0);
        for (int r = 0; r < peers->ranks; ++r) {
            const Slab s = peers->slabOf(r);
            // The slab's end is exclusive and the box's inclusive, hence the + 1. Slab [10, 20)
            // and box planes 15..30 share min(20, 31) - max(10, 15) = 5 planes; a slab outside the
            // box gives zero or less and keeps its count of 0.
            const std::int32_t planes = std::min(s.z1, last[2] + 1) - std::max(s.z0, first[2]);
            if (planes > 0) counts[static_cast<std::size_t>(r)] = static_cast<int>(plane * planes);
        }
        const Slab mine = plan_->slab();
        std::array<std::int32_t, 3> from = first, to = last;
        from[2] = std::max(first[2], mine.z0), to[2] = std::min(last[2], mine.z1 - 1);
        // A slab that misses the box leaves from after to, so nothing is copied, but the rank
        // still joins the gather below.
        if (from[2] <= to[2])
            copyRows(k, from, to, out + plane * static_cast<std::size_t>(from[2] - first[2]));
        peers->gatherInPlace(out, counts);
        return;
    }
    copyRows(k, first, last, out);
}

void FieldSampler::copyRows(int k, const std::array<std::int32_t, 3>& first,
                            const std::array<std::int32_t, 3>& last, double* out) const {
    const std::size_t row = static_cast<std::size_t>(last[0] - first[0] + 1);
    for (std::int32_t z = first[2]; z <= last[2]; ++z)
        for (std::int32_t y = first[1]; y <= last[1]; ++y, out += row)
            copyRow(k, first[0], row, y, z, out);
}

void FieldSampler::copyRow(int k, std::int32_t x, std::size_t n, std::int32_t y, std::int32_t z,
                           double* out) const {
    if (plan_ != nullptr) {
        // A row of cells is contiguous in the plan's arrays.
        std::memcpy(out, plan_->fieldArray(k) + plan_->fieldIndex(x, y, z), n * sizeof(double));
        return;
    }
    const double Cell::*member = kMembers[k];
    for (std::size_t i = 0; i < n; ++i)
        out[i] = world_->cellAt(x + static_cast<std::int32_t>(i), y, z)->*member;
}
