#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The DataItem of one nz × ny × nx block of doubles, block `index` of the `count` blocks of a
// dataset whose one block of storage starts at byte `offset` of the HDF5 file `file`: read as raw
// little-endian doubles at its byte offset, the one form that both the Xdmf3 readers and the
// older XDMF reader take; past 4 GiB, further than the Xdmf3 readers can seek, as a hyperslab of
// the dataset (`dataset`: its path in the file) instead.
void writeXdmfValues(std::FILE* out, const char* file, const std::string& dataset, long long nx,
                     long long ny, long long nz, long long count, long long index,
                     std::uint64_t offset);
