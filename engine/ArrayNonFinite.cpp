// The array plan's scan for the first field value that is not finite.
#include <cmath>

#include "engine/ArrayPlan.hpp"

ArrayPlan::NonFinite ArrayPlan::firstNonFinite() const {
    NonFinite found;
    const double* fields[6] = {Ex_.get(), Ey_.get(), Ez_.get(), Hx_.get(), Hy_.get(), Hz_.get()};
    std::size_t j = 0;  // the cell's place in the slab
    for (std::int32_t z = z0_; z < z1_; ++z)
        for (std::int32_t y = 0; y < ny_; ++y)
            for (std::int32_t x = 0; x < nx_; ++x, ++j) {
                const std::size_t f = fieldIndex(x, y, z);
                // One test for the six: a sum of finite values that overflows is finite term by
                // term, so the terms are looked at one by one only when the sum is not finite.
                if (std::isfinite(fields[0][f] + fields[1][f] + fields[2][f] + fields[3][f] +
                                  fields[4][f] + fields[5][f]))
                    continue;
                for (int k = 0; k < 6; ++k) {
                    if (std::isfinite(fields[k][f])) continue;
                    found = {true,
                             x,
                             y,
                             z,
                             k,
                             fields[k][f],
                             withMaterial(runAt(j / static_cast<std::size_t>(nx_), x).kind,
                                          []<class T>() { return T::typeName; })};
                    return found;
                }
            }
    return found;
}
