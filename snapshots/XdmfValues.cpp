/*
 * Writes the XML element that tells a reader where one block of doubles lies, choosing between a
 * raw byte position and a selection from the HDF5 dataset by how far into the file the block
 * starts.
 */
#include "snapshots/XdmfValues.hpp"

namespace {

// The farthest byte offset the Xdmf3 readers seek to (an unsigned 32-bit number).
constexpr std::uint64_t kFarthestSeek = 0xffffffffu;

}  // namespace

void writeXdmfValues(std::FILE* out, const char* file, const std::string& dataset, long long nx,
                     long long ny, long long nz, long long count, long long index,
                     std::uint64_t offset) {
    // Blocks follow one another without gaps, 8 bytes a value: offset 2048, index 3 and 10 x 10 x
    // 10 cells give 2048 + 3 * 1000 * 8 = 26048.
    const std::uint64_t seek =
        offset + static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(nx * ny * nz) * 8u;
    // Only the block's start is compared; its end may lie past the limit.
    if (seek <= kFarthestSeek) {
        std::fprintf(out,
                     "          <DataItem Dimensions=\"%lld %lld %lld\" NumberType=\"Float\" "
                     "Precision=\"8\" Format=\"Binary\" Endian=\"Little\" "
                     "Seek=\"%llu\">%s</DataItem>\n",
                     nz, ny, nx, static_cast<unsigned long long>(seek), file);
        return;
    }
    // The three rows of four are start, stride and count over frame, z, y, x: index 3 starts at 3
    // 0 0 0 and takes one frame of nz, ny, nx values.
    std::fprintf(out,
                 "          <DataItem ItemType=\"HyperSlab\" Dimensions=\"%lld %lld %lld\" "
                 "Type=\"HyperSlab\">\n"
                 "            <DataItem Dimensions=\"3 4\" Format=\"XML\">%lld 0 0 0 1 1 1 1 1 "
                 "%lld %lld %lld</DataItem>\n"
                 "            <DataItem Dimensions=\"%lld %lld %lld %lld\" NumberType=\"Float\" "
                 "Precision=\"8\" Format=\"HDF\">%s:%s</DataItem>\n"
                 "          </DataItem>\n",
                 nz, ny, nx, index, nz, ny, nx, count, nz, ny, nx, file, dataset.c_str());
}
