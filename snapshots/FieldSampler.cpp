#include "snapshots/FieldSampler.hpp"

#include <cstring>

#include "cells/Cell.hpp"
#include "engine/ArrayPlan.hpp"
#include "world/World3D.hpp"

namespace {

constexpr double Cell::*kMembers[6] = {&Cell::Ex, &Cell::Ey, &Cell::Ez,
                                       &Cell::Hx, &Cell::Hy, &Cell::Hz};

}  // namespace

void FieldSampler::copy(int k, const std::array<std::int32_t, 3>& first,
                        const std::array<std::int32_t, 3>& last, double* out) const {
    const std::size_t row = static_cast<std::size_t>(last[0] - first[0] + 1);
    for (std::int32_t z = first[2]; z <= last[2]; ++z) {
        for (std::int32_t y = first[1]; y <= last[1]; ++y, out += row) {
            if (plan_ != nullptr) {
                // A row of cells is contiguous in the plan's arrays.
                std::memcpy(out, plan_->fieldArray(k) + plan_->fieldIndex(first[0], y, z),
                            row * sizeof(double));
                continue;
            }
            const double Cell::*member = kMembers[k];
            for (std::size_t i = 0; i < row; ++i)
                out[i] = world_->cellAt(first[0] + static_cast<std::int32_t>(i), y, z)->*member;
        }
    }
}
