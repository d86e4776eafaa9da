#pragma once

#include <string>
#include <vector>

#include "input/matreader/MatArray.hpp"

namespace matreader_test {

// What libmatio, the second opinion, makes of a file.
struct MatioFile {
    bool opened = false;
    int version = 0;  // libmatio's MAT_FT_* value
    std::vector<std::string> names;
};

// Opens path with libmatio and lists its variables in file order.
MatioFile listWithMatio(const std::string& path);

// Reads variable name with libmatio into the reader's own value type. False when libmatio does
// not find it; damaged is set when libmatio hands back holes (missing cell elements or fields).
bool readWithMatio(const std::string& path, const std::string& name, matreader::MatArray& out,
                   bool& damaged);

}  // namespace matreader_test
