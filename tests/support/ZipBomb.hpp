#pragma once

#include <cstdint>

#include "support/V5Builder.hpp"

namespace matreader_test {

// A valid zlib stream that inflates to prefix followed by zeros, totalBytes in all (a whole number
// of MiB, at least 2 MiB). Built by repeating the compressed form of one MiB of zeros, so a
// gigabyte costs about a megabyte of file and no time to make.
Bytes zeroBomb(const Bytes& prefix, std::uint64_t totalBytes);

}  // namespace matreader_test
