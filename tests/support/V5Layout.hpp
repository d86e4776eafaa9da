#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Just enough of the version 5 MAT-file layout to damage a well-formed file on purpose: its
// top-level elements, the matrix inside each (inflated when compressed) and the places in a matrix
// where its extents and lengths are declared; and to put into it variables of the classes that
// MATLAB writes and libmatio does not.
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

// The top-level element that holds the variable of that name; throws when there is none.
V5Element elementNamed(const std::string& file, const std::string& name);

// Matrix elements (tag included) of classes libmatio does not write. A MATLAB string is an opaque
// object: array flags, then (with no dimensions) the name, the type system "MCOS", the class
// "string" and a uint32 matrix that refers into the file's subsystem data. A class object has
// dimensions, name, class name and fields; a function handle dimensions, name and one struct.
std::string stringVariable(const std::string& name);
std::string objectVariable(const std::string& name, const std::string& className);
std::string functionHandleVariable(const std::string& name);

// The matrix of a cell array of structs with field `field` of cell element `index` replaced by
// value (a matrix element, tag included); the sizes of the element and of the array are set to
// match. Throws when there is no such element or field.
std::string withCellField(const std::string& cellArray, std::size_t index, const std::string& field,
                          const std::string& value);

// The file with matrix stored as a new top-level element before element number index (after the
// last when index is their count), compressed when compressed is set.
std::string withInserted(const std::string& file, std::size_t index, const std::string& matrix,
                         bool compressed);

std::uint32_t readU32(const std::string& bytes, std::size_t at);
void writeU32(std::string& bytes, std::size_t at, std::uint32_t value);

}  // namespace hardening
