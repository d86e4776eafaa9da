#pragma once

#include <cstddef>
#include <functional>

#include "input/matreader/MatArray.hpp"

namespace matreader {

// Reads a numeric array a chunk of elements at a time, so that none but the current chunk is held.
struct NumberStream {
    // Called first, with the variable's kind, class and dimensions (and no values). When the
    // variable is not real numbers the read ends after this call. Return false to stop.
    std::function<bool(const MatArray& header)> begin;
    // Called with consecutive elements in column-major order, converted to double; first is the
    // linear index of values[0]. The values are valid only during the call. Return false to stop.
    std::function<bool(std::size_t first, const double* values, std::size_t count)> chunk;
};

}  // namespace matreader
