#pragma once

#include <string>
#include <vector>

namespace matreader_test {

// Writes count files of random variables (numeric arrays of every class, logical, text, cells
// and structs nested a few levels, empty arrays) with libmatio's writer into folder, in v5
// (compressed false) or compressed v7, or in v7.3 (hdf5 true). Returns the paths.
std::vector<std::string> writeMatioCorpus(const std::string& folder, int count, unsigned seed,
                                          bool compressed, bool hdf5);

}  // namespace matreader_test
