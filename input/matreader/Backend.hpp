#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "input/matreader/CellWalker.hpp"
#include "input/matreader/MatArray.hpp"
#include "input/matreader/NumberStream.hpp"

namespace matreader {

// One file format's way of finding and reading variables. Failures are thrown as ReadFailure.
class Backend {
public:
    virtual ~Backend() = default;
    // Reads variable name into out; false when the file has no such variable.
    virtual bool read(std::string_view name, MatArray& out) = 0;
    // Walks variable name as described for CellWalker; false when there is no such variable.
    virtual bool walkCell(std::string_view name, const CellWalker& walker) = 0;
    // Streams the numbers of variable name as described for NumberStream; false when there is no
    // such variable.
    virtual bool streamNumbers(std::string_view name, const NumberStream& stream) = 0;
    // The names of all variables, in file order.
    virtual void names(std::vector<std::string>& out) = 0;
};

}  // namespace matreader
