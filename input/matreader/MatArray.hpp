#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace matreader {

// What kind of array a MAT-file variable (or one of its elements) holds. The last four are not
// read: such an array comes with its class name and dimensions only, and the caller decides.
enum class ArrayKind {
    numeric,    // real numbers of any numeric class, logical included
    text,       // a char array
    cell,       // a cell array
    structure,  // a struct array
    complex,    // numbers with an imaginary part
    sparse,     // a sparse matrix
    opaque,     // a string object or another opaque class ("store text as char")
    object,     // a class object or a function handle
};

// One array as read from a MAT-file, in the reader's own storage. Numbers of every class are held
// as doubles; text as UTF-8. Cell elements and struct fields are arrays of their own.
struct MatArray {
    ArrayKind kind = ArrayKind::numeric;
    // The class as stored: "double", "single", "int8" ... "uint64", "logical", "char", "cell",
    // "struct"; for the kinds that are not read, "sparse", "function_handle", or the object's
    // class name where the file gives it ("string" for a string; "object" where it is not read).
    std::string className = "double";
    std::vector<std::size_t> dims;  // rows first; at least two entries
    std::vector<double> values;     // numeric: every element, column-major
    std::string text;               // char: the characters in column-major order, UTF-8
    // cell: the elements, column-major; struct: the field values, element-major, that is
    // elements[element * fieldNames.size() + field].
    std::vector<MatArray> elements;
    std::vector<std::string> fieldNames;  // struct only

    // The product of the dimensions (dims were checked for overflow when read).
    std::size_t numel() const;
    // Field f of struct element e, or nullptr when this is not a struct, the element does not
    // exist or no field has that name.
    const MatArray* field(std::string_view name, std::size_t element = 0) const;
    // The position of a field name, or -1.
    int fieldIndex(std::string_view name) const;
};

// The longest prefix of text with at most maxBytes bytes that does not split a UTF-8 character.
std::string_view cutUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace matreader
