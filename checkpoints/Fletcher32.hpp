#pragma once

#include <cstddef>
#include <cstdint>

// The Fletcher-32 checksum exactly as the HDF5 library's fletcher32 filter forms it (16-bit words
// taken big-endian, sums folded every 360 words), so that a chunk whose checksum is formed here and
// written past the library's filters reads back through them.
std::uint32_t hdf5Fletcher32(const void* data, std::size_t bytes);
