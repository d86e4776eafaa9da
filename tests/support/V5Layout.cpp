// Finds and rewrites the parts of a v5 file that the hardening tests damage.
#include "support/V5Layout.hpp"

#include <cstring>
#include <stdexcept>

#include "input/matreader/V5Parser.hpp"
#include "support/ZlibStreams.hpp"

namespace hardening {

namespace {

using matreader::v5::miCOMPRESSED;
using matreader::v5::miMATRIX;

// Rounds up to the next multiple of 8: 0 stays 0, 5 gives 8, 8 stays 8 and 9 gives 16.
std::size_t padded8(std::size_t n) { return (n + 7) / 8 * 8; }

// A data element's type, length and where its data starts, in the normal or the small format.
struct Tag {
    std::uint32_t type;
    std::size_t length;
    std::size_t data;
    std::size_t end;
};

Tag tagAt(const std::string& bytes, std::size_t at) {
    const std::uint32_t first = readU32(bytes, at);
    // A first word of 0x00040001, for instance, means type 1 with 4 bytes of data starting at
    // offset 4 of the tag. In the normal format the upper half is zero because the type codes fit
    // in 16 bits.
    if ((first >> 16) != 0)  // small format: length in the upper half, data in the same 8 bytes
        return {first & 0xFFFF, first >> 16, at + 4, at + 8};
    const std::size_t length = readU32(bytes, at + 4);
    // The padding belongs to the element, so end is where the next tag starts: a length of 10 at
    // offset 0 gives data 8 and end 24. The end is not compared with the size of the bytes; a walk
    // that runs past them throws at its next readU32.
    return {first, length, at + 8, at + 8 + padded8(length)};
}

std::string asString(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

using matreader::v5::miDOUBLE;
using matreader::v5::miINT32;
using matreader::v5::miINT8;
using matreader::v5::miUINT32;
using matreader::v5::mxCHAR;
using matreader::v5::mxDOUBLE;
using matreader::v5::mxFUNCTION;
using matreader::v5::mxOBJECT;
using matreader::v5::mxOPAQUE;
using matreader::v5::mxSTRUCT;
using matreader::v5::mxUINT32;

// Copies the value in the host's byte order, which matches the little-endian files handled here on
// a little-endian host.
std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }

// A data element: tag, data, padding to 8 bytes.
std::string element(std::uint32_t type, const std::string& data) {
    // The tag declares the length without padding. Three bytes of data give a declared length of 3
    // and, with the 8-byte tag, 11 bytes padded to 16. The normal format is used even for data
    // that would fit the small one.
    std::string out = u32(type) + u32(static_cast<std::uint32_t>(data.size())) + data;
    out.resize(padded8(out.size()), '\0');
    return out;
}

// The first word holds just the class number, so the flag bits above it stay zero. The second word
// is zero too.
std::string flags(std::uint32_t arrayClass) { return element(miUINT32, u32(arrayClass) + u32(0)); }

std::string matrix(const std::string& content) { return element(miMATRIX, content); }

// A 1 x 1 array of a class that has dimensions: flags, dimensions, name, then the body.
std::string scalarArray(std::uint32_t arrayClass, const std::string& name,
                        const std::string& body) {
    return matrix(flags(arrayClass) + element(miINT32, u32(1) + u32(1)) + element(miINT8, name) +
                  body);
}

std::string charRow(const std::string& text) {
    return matrix(flags(mxCHAR) +
                  element(miINT32, u32(1) + u32(static_cast<std::uint32_t>(text.size()))) +
                  element(miINT8, "") + element(miINT8, text));
}

std::string doubleScalar(double value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return scalarArray(mxDOUBLE, "", element(miDOUBLE, bytes));
}

// The field name length, the names (each padded to that length) and the values of a struct.
std::string fields(const std::vector<std::string>& names, const std::vector<std::string>& values) {
    constexpr std::uint32_t kLength = 32;
    std::string packed;
    // Each name must fit in kLength, since the padding is an unsigned difference; up to 31
    // characters leave a terminating zero. "count" becomes 5 characters and 27 zeros.
    for (const std::string& name : names) packed += name + std::string(kLength - name.size(), '\0');
    std::string out = element(miINT32, u32(kLength)) + element(miINT8, packed);
    // The values carry no names, so they must come in the order of the names, one for each.
    for (const std::string& value : values) out += value;
    return out;
}

}  // namespace

std::uint32_t readU32(const std::string& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) throw std::out_of_range("read past the end of the bytes");
    std::uint32_t value;
    // Copied rather than read through a pointer cast, because the offset need not be aligned.
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

void writeU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    if (at + 4 > bytes.size()) throw std::out_of_range("write past the end of the bytes");
    std::memcpy(bytes.data() + at, &value, 4);
}

std::vector<V5Element> topLevelElements(const std::string& file) {
    std::vector<V5Element> elements;
    // Fewer than 8 bytes left cannot hold a tag and end the walk without an error.
    for (std::size_t at = kV5HeaderBytes; at + 8 <= file.size();) {
        const std::uint32_t type = readU32(file, at);
        const std::size_t length = readU32(file, at + 4);
        if (type != miMATRIX && type != miCOMPRESSED)
            throw std::runtime_error("unexpected top-level element type");
        elements.push_back({at, 8 + length, type == miCOMPRESSED});
        // Steps by the declared length without rounding it up: a compressed stream is stored
        // without padding, and a matrix's length already counts the padding of its parts.
        at += 8 + length;
    }
    return elements;
}

std::string matrixOf(const std::string& file, const V5Element& element) {
    const std::string content = file.substr(element.offset, element.size);
    if (!element.compressed) return content;
    // Skips the outer 8-byte tag. The inflated bytes start with the matrix's own tag, so both
    // paths return the same form.
    return asString(testing_support::inflated(content.data() + 8, content.size() - 8));
}

std::string withMatrix(const std::string& file, const V5Element& element,
                       const std::string& matrix) {
    std::string content = matrix;
    if (element.compressed) {
        const std::string stream =
            asString(testing_support::deflated(matrix.data(), matrix.size()));
        content.assign(8, '\0');
        writeU32(content, 0, miCOMPRESSED);
        writeU32(content, 4, static_cast<std::uint32_t>(stream.size()));
        content += stream;
    }
    // A replacement of another size moves everything behind it, so a V5Element found earlier for a
    // later element does not fit the new file; look it up again there.
    return file.substr(0, element.offset) + content + file.substr(element.offset + element.size);
}

V5MatrixLayout layoutOf(const std::string& matrix) {
    if (readU32(matrix, 0) != miMATRIX) throw std::runtime_error("not a matrix element");
    // Offset 8 is just inside the matrix's tag, and each part's end leads to the next. This order
    // holds for classes that store dimensions between the flags and the name.
    const Tag flags = tagAt(matrix, 8);
    const Tag dims = tagAt(matrix, flags.end);
    const Tag name = tagAt(matrix, dims.end);
    V5MatrixLayout layout;
    layout.dims = dims.data;
    // Each extent takes 4 bytes, so a length of 8 means two dimensions.
    layout.rank = static_cast<int>(dims.length / 4);
    layout.name = matrix.substr(name.data, name.length);
    layout.firstData = name.end;
    return layout;
}

V5Element elementNamed(const std::string& file, const std::string& name) {
    for (const V5Element& element : topLevelElements(file)) {
        // Inflates and parses the elements in file order until one matches, so the first of
        // several variables with the same name is returned.
        if (layoutOf(matrixOf(file, element)).name == name) return element;
    }
    throw std::runtime_error("no variable " + name + " in the file");
}

std::string stringVariable(const std::string& name) {
    std::string reference;
    // Six words, as many as the 6 x 1 dimensions below declare.
    for (std::uint32_t word : {0xDD000000u, 2u, 1u, 1u, 1u, 1u}) reference += u32(word);
    const std::string data = matrix(flags(mxUINT32) + element(miINT32, u32(6) + u32(1)) +
                                    element(miINT8, "") + element(miUINT32, reference));
    return matrix(flags(mxOPAQUE) + element(miINT8, name) + element(miINT8, "MCOS") +
                  element(miINT8, "string") + data);
}

std::string objectVariable(const std::string& name, const std::string& className) {
    return scalarArray(mxOBJECT, name,
                       element(miINT8, className) + fields({"count"}, {doubleScalar(3)}));
}

std::string functionHandleVariable(const std::string& name) {
    const std::string description = scalarArray(
        mxSTRUCT, "", fields({"function", "type"}, {charRow("sin"), charRow("simple")}));
    return scalarArray(mxFUNCTION, name, description);
}

std::string withCellField(const std::string& cellArray, std::size_t index, const std::string& field,
                          const std::string& value) {
    std::size_t at = layoutOf(cellArray).firstData;
    // A cell array's elements follow one another directly after its name, so element index is
    // reached by stepping over those before it.
    for (std::size_t j = 0; j < index; ++j) at = tagAt(cellArray, at).end;
    const std::size_t elementAt = at;
    // An index equal to the element count lands on the end of the array and is caught here, before
    // the tag is read.
    if (elementAt + 8 > cellArray.size() || readU32(cellArray, elementAt) != miMATRIX)
        throw std::out_of_range("the cell array has no element " + std::to_string(index));
    // Walks the struct's parts as layoutOf does, but with offsets into the whole cell array, so
    // that the splice below can use them directly.
    const Tag flags = tagAt(cellArray, elementAt + 8);
    const Tag dims = tagAt(cellArray, flags.end);
    const Tag name = tagAt(cellArray, dims.end);
    const Tag nameLength = tagAt(cellArray, name.end);
    const Tag names = tagAt(cellArray, nameLength.end);
    // Read through the tag's data offset because this 4-byte value may be in the small format,
    // where it sits 4 bytes after the tag instead of 8.
    const std::size_t length = readU32(cellArray, nameLength.data);
    std::size_t fieldAt = names.end;
    for (std::size_t f = 0;; ++f) {
        // The zero test comes first to keep the division valid. With 64 bytes of names and a
        // length of 32 there are two fields, so f == 2 throws.
        if (length == 0 || f >= names.length / length)
            throw std::out_of_range("cell element " + std::to_string(index) + " has no field " +
                                    field);
        const std::string stored = cellArray.substr(names.data + f * length, length);
        // Drops the zero padding before comparing; a name that fills its whole slot has no zero
        // and is compared in full.
        if (stored.substr(0, stored.find('\0')) == field) break;
        // Moves to the next value together with f, so fieldAt is the value of the field being
        // tested.
        fieldAt = tagAt(cellArray, fieldAt).end;
    }
    const std::size_t fieldEnd = tagAt(cellArray, fieldAt).end;
    std::string out = cellArray.substr(0, fieldAt) + value + cellArray.substr(fieldEnd);
    // Signed, since the new value may be shorter: replacing 64 bytes by 48 gives -16, and a
    // declared size of 200 becomes 184.
    const std::int64_t growth =
        static_cast<std::int64_t>(value.size()) - static_cast<std::int64_t>(fieldEnd - fieldAt);
    // The field lies inside both the cell array and its struct, so both lengths change. Both
    // length words stand before the splice and keep their offsets in out.
    for (std::size_t sizeAt : {std::size_t{4}, elementAt + 4})
        writeU32(out, sizeAt, static_cast<std::uint32_t>(readU32(out, sizeAt) + growth));
    return out;
}

std::string withInserted(const std::string& file, std::size_t index, const std::string& matrix,
                         bool compressed) {
    const std::vector<V5Element> elements = topLevelElements(file);
    if (index > elements.size()) throw std::out_of_range("the file has fewer elements");
    // An index equal to the count appends at the end of the file.
    const std::size_t at = index < elements.size() ? elements[index].offset : file.size();
    std::string content = matrix;
    if (compressed) {
        const std::string stream =
            asString(testing_support::deflated(matrix.data(), matrix.size()));
        // The tag declares the stream's exact length and no padding follows, as topLevelElements
        // expects when it steps to the next element.
        content = u32(miCOMPRESSED) + u32(static_cast<std::uint32_t>(stream.size())) + stream;
    }
    return file.substr(0, at) + content + file.substr(at);
}

}  // namespace hardening
