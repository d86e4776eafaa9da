#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Just enough of the version 5 MAT-file layout to damage a well-formed file on purpose: its
// top-level elements, the matrix inside each (inflated when compressed) and the places in a matrix
// where its extents and lengths are declared.
namespace hardening {

constexpr std::size_t kV5HeaderBytes = 128;

struct V5Element {
    std::size_t offset = 0;  // of its tag in the file
    std::size_t size = 0;    // tag and data, as the tag declares them
    bool compressed = false;
};

// The top-level elements of a little-endian v5 file, in file order.
std::vector<V5Element> topLevelElements(const std::string& file);

// The uncompressed matrix element (tag included) that a top-level element holds.
std::string matrixOf(const std::string& file, const V5Element& element);

// The file with element's content replaced by matrix, compressed again when element was.
std::string withMatrix(const std::string& file, const V5Element& element,
                       const std::string& matrix);

// Where a matrix element declares its parts; offsets count from the matrix's tag.
struct V5MatrixLayout {
    std::size_t dims = 0;  // the first 32-bit extent
    int rank = 0;
    std::string name;
    std::size_t firstData = 0;  // the tag of the first element after the name
};

V5MatrixLayout layoutOf(const std::string& matrix);

std::uint32_t readU32(const std::string& bytes, std::size_t at);
void writeU32(std::string& bytes, std::size_t at, std::uint32_t value);

}  // namespace hardening
