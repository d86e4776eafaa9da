#pragma once

#include <array>
#include <cstdint>
#include <vector>

class ArrayPlan;
class World3D;

// Copies one field component of a box of cells out of whatever holds a world's fields: its cell
// objects, or the array plan its time loop runs on. The values are copied, not computed, so they
// are the probe records' doubles.
class FieldSampler {
public:
    // The world's fields are in its cell objects, or, when plan is not null, in the plan's arrays.
    FieldSampler(const World3D& world, const ArrayPlan* plan) : world_(&world), plan_(plan) {}

    // Component k (0..5: Ex .. Hz) of cells first .. last (inclusive, x, y, z) into out, x fastest,
    // then y, then z.
    void copy(int k, const std::array<std::int32_t, 3>& first,
              const std::array<std::int32_t, 3>& last, double* out) const;
    // Component k of the n cells from (x, y, z) along x, on this rank, into out.
    void copyRow(int k, std::int32_t x, std::size_t n, std::int32_t y, std::int32_t z,
                 double* out) const;

private:
    void copyRows(int k, const std::array<std::int32_t, 3>& first,
                  const std::array<std::int32_t, 3>& last, double* out) const;

    const World3D* world_;
    const ArrayPlan* plan_;
    // Split among ranks: how many values of a box each holds (kept, so a frame allocates nothing
    // once the first has sized it).
    mutable std::vector<int> counts_;
};
