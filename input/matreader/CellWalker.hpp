#pragma once

#include <cstddef>
#include <functional>

#include "input/matreader/MatArray.hpp"

namespace matreader {

// Visits a cell array one element at a time, so that none but the current element is held.
struct CellWalker {
    // Called first, with the variable's kind, class and dimensions (and no data). When the variable
    // is not a cell array the walk ends after this call. Return false to stop.
    std::function<bool(const MatArray& header)> begin;
    // Called for each element in column-major order with its linear index. The element's storage
    // is reused for the next one once the call returns. Return false to stop.
    std::function<bool(std::size_t index, const MatArray& element)> element;
};

}  // namespace matreader
