#pragma once

#include <string>

#include "input/matreader/MatArray.hpp"

namespace matreader_test {

// Where two arrays first differ ("" when they agree): kind, class, dimensions, values (NaN equal
// to NaN), text, field names and every element. Of kinds the reader does not read, only the kind
// is compared.
std::string firstDifference(const matreader::MatArray& expected, const matreader::MatArray& actual,
                            const std::string& where = "");

}  // namespace matreader_test
