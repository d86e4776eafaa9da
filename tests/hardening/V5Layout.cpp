/*
 * Finds, changes and builds variables in the bytes of Level 5 MAT-files held in strings. An edit
 * goes from topLevelElements, which locates the variables, through matrixOf, which gives one as a
 * plain matrix element, to layoutOf or withCellField, which work on offsets inside that matrix,
 * and back into a file with withMatrix. The builders nest element calls inside matrix to make
 * whole variables, which withInserted can place. Edited files come back as new strings, so a
 * V5Element found before a change of size must be looked up again. Words are copied in the
 * machine's own byte order.
 */
#include "hardening/V5Layout.hpp"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace hardening {

namespace {

constexpr std::uint32_t kMiMatrix = 14;
constexpr std::uint32_t kMiCompressed = 15;

// Rounds up to a multiple of 8: 0 stays 0, 8 stays 8, 9 becomes 16.
std::size_t padded8(std::size_t n) { return (n + 7) / 8 * 8; }

// A data element's type, length and where its data starts, in the normal or the small format.
struct Tag {
    std::uint32_t type;
    std::size_t length;
    // Both data and end are offsets into the whole string given to tagAt, not distances from the
    // tag; end is where the next element's tag starts.
    std::size_t data;
    std::size_t end;
};

// A first word of 0x00040005 has a nonzero upper half, so it means type 5 with 4 bytes of data at
// at + 4 and an end at at + 8. A first word of 5 followed by 12 means data at at + 8 and an end at
// at + 24, the 12 bytes being padded to 16.
Tag tagAt(const std::string& bytes, std::size_t at) {
    const std::uint32_t first = readU32(bytes, at);
    if ((first >> 16) != 0)  // small format: length in the upper half, data in the same 8 bytes
        return {first & 0xFFFF, first >> 16, at + 4, at + 8};
    const std::size_t length = readU32(bytes, at + 4);
    return {first, length, at + 8, at + 8 + padded8(length)};
}

// The inflated size is not known beforehand, so the output is gathered in pieces of up to 64 KiB
// until zlib reports the end of the stream. Input that is cut short makes inflate return
// Z_BUF_ERROR once it can make no progress, which throws instead of looping forever.
std::string inflated(const std::string& compressed) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit failed");
    // The cast is needed because next_in may be declared without const; inflate only reads from
    // it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[65536];
    int status;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            throw std::runtime_error("a compressed element does not inflate");
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (status != Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

constexpr std::uint32_t kMiInt8 = 1, kMiInt32 = 5, kMiUint32 = 6, kMiDouble = 9;
constexpr std::uint32_t kMxStruct = 2, kMxObject = 3, kMxChar = 4, kMxDouble = 6, kMxUint32 = 13,
                        kMxFunction = 16, kMxOpaque = 17;

std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); }

// A data element: tag, data, padding to 8 bytes.
std::string element(std::uint32_t type, const std::string& data) {
    // The tag holds the length before padding. As the tag itself is 8 bytes, padding the whole
    // pads the data too: 5 bytes of data give 13, filled up to 16. Short data also gets the normal
    // format here, and empty data leaves just the tag.
    std::string out = u32(type) + u32(static_cast<std::uint32_t>(data.size())) + data;
    out.resize(padded8(out.size()), '\0');
    return out;
}

// The first word holds the class alone, with no flag bits set.
std::string flags(std::uint32_t arrayClass) { return element(kMiUint32, u32(arrayClass) + u32(0)); }

std::string matrix(const std::string& content) { return element(kMiMatrix, content); }

// A 1 x 1 array of a class that has dimensions: flags, dimensions, name, then the body.
std::string scalarArray(std::uint32_t arrayClass, const std::string& name,
                        const std::string& body) {
    return matrix(flags(arrayClass) + element(kMiInt32, u32(1) + u32(1)) + element(kMiInt8, name) +
                  body);
}

std::string charRow(const std::string& text) {
    return matrix(flags(kMxChar) +
                  element(kMiInt32, u32(1) + u32(static_cast<std::uint32_t>(text.size()))) +
                  element(kMiInt8, "") + element(kMiInt8, text));
}

std::string doubleScalar(double value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return scalarArray(kMxDouble, "", element(kMiDouble, bytes));
}

// The field name length, the names (each padded to that length) and the values of a struct.
std::string fields(const std::vector<std::string>& names, const std::vector<std::string>& values) {
    constexpr std::uint32_t kLength = 32;
    std::string packed;
    // Names may have at most 32 characters, or the subtraction wraps around. The values must
    // follow in the order of the names, since nothing else ties them together.
    for (const std::string& name : names) packed += name + std::string(kLength - name.size(), '\0');
    std::string out = element(kMiInt32, u32(kLength)) + element(kMiInt8, packed);
    for (const std::string& value : values) out += value;
    return out;
}

std::string deflated(const std::string& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2 failed");
    // compressBound gave an upper limit; compress2 has put the real length in size, and the rest
    // is cut off.
    out.resize(size);
    return out;
}

}  // namespace

std::uint32_t readU32(const std::string& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) throw std::out_of_range("read past the end of the bytes");
    std::uint32_t value;
    // Copied with memcpy because the offset need not be aligned: a compressed element can have any
    // length, and so can shift what follows it.
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

void writeU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    if (at + 4 > bytes.size()) throw std::out_of_range("write past the end of the bytes");
    std::memcpy(bytes.data() + at, &value, 4);
}

std::vector<V5Element> topLevelElements(const std::string& file) {
    std::vector<V5Element> elements;
    for (std::size_t at = kV5HeaderBytes; at + 8 <= file.size();) {
        const std::uint32_t type = readU32(file, at);
        const std::size_t length = readU32(file, at + 4);
        if (type != kMiMatrix && type != kMiCompressed)
            throw std::runtime_error("unexpected top-level element type");
        elements.push_back({at, 8 + length, type == kMiCompressed});
        // The step is not rounded up to 8, because compressed elements are stored without padding:
        // one of length 101 is followed by the next after 109 bytes.
        at += 8 + length;
    }
    return elements;
}

// The 8-byte tag of a compressed element is dropped before inflating, since the stream holds a
// complete matrix element with its own tag. Either way the result starts with a matrix tag, as
// layoutOf expects.
std::string matrixOf(const std::string& file, const V5Element& element) {
    const std::string content = file.substr(element.offset, element.size);
    return element.compressed ? inflated(content.substr(8)) : content;
}

// Takes a whole matrix element, tag included, and stores it compressed if the replaced one was.
// Its size may differ from the old one, which moves the elements behind it.
std::string withMatrix(const std::string& file, const V5Element& element,
                       const std::string& matrix) {
    std::string content = matrix;
    if (element.compressed) {
        const std::string stream = deflated(matrix);
        content.assign(8, '\0');
        writeU32(content, 0, kMiCompressed);
        writeU32(content, 4, static_cast<std::uint32_t>(stream.size()));
        content += stream;
    }
    return file.substr(0, element.offset) + content + file.substr(element.offset + element.size);
}

V5MatrixLayout layoutOf(const std::string& matrix) {
    if (readU32(matrix, 0) != kMiMatrix) throw std::runtime_error("not a matrix element");
    // The matrix's own tag takes the first 8 bytes; flags, dimensions and name then follow in this
    // fixed order, each found from the end of the one before.
    const Tag flags = tagAt(matrix, 8);
    const Tag dims = tagAt(matrix, flags.end);
    const Tag name = tagAt(matrix, dims.end);
    V5MatrixLayout layout;
    layout.dims = dims.data;
    // Each dimension is a 4-byte integer, so 8 bytes of dimensions mean rank 2.
    layout.rank = static_cast<int>(dims.length / 4);
    layout.name = matrix.substr(name.data, name.length);
    layout.firstData = name.end;
    return layout;
}

// Extracts the variables one by one to read their names and returns the first match.
V5Element elementNamed(const std::string& file, const std::string& name) {
    for (const V5Element& element : topLevelElements(file)) {
        if (layoutOf(matrixOf(file, element)).name == name) return element;
    }
    throw std::runtime_error("no variable " + name + " in the file");
}

// An opaque array has no dimensions element, so scalarArray does not fit: the name comes right
// after the flags, then two strings and a nested 6 x 1 uint32 matrix.
std::string stringVariable(const std::string& name) {
    std::string reference;
    for (std::uint32_t word : {0xDD000000u, 2u, 1u, 1u, 1u, 1u}) reference += u32(word);
    const std::string data = matrix(flags(kMxUint32) + element(kMiInt32, u32(6) + u32(1)) +
                                    element(kMiInt8, "") + element(kMiUint32, reference));
    return matrix(flags(kMxOpaque) + element(kMiInt8, name) + element(kMiInt8, "MCOS") +
                  element(kMiInt8, "string") + data);
}

// The class name stands between the array's name and its fields.
std::string objectVariable(const std::string& name, const std::string& className) {
    return scalarArray(kMxObject, name,
                       element(kMiInt8, className) + fields({"count"}, {doubleScalar(3)}));
}

std::string functionHandleVariable(const std::string& name) {
    const std::string description = scalarArray(
        kMxStruct, "", fields({"function", "type"}, {charRow("sin"), charRow("simple")}));
    return scalarArray(kMxFunction, name, description);
}

// Replaces the value of one field in the struct at a zero-based index of the cell array. The array
// must be a plain matrix element, as matrixOf returns it, and the value a complete element with
// tag and padding, because it is spliced in unchanged.
std::string withCellField(const std::string& cellArray, std::size_t index, const std::string& field,
                          const std::string& value) {
    std::size_t at = layoutOf(cellArray).firstData;
    for (std::size_t j = 0; j < index; ++j) at = tagAt(cellArray, at).end;
    const std::size_t elementAt = at;
    if (elementAt + 8 > cellArray.size() || readU32(cellArray, elementAt) != kMiMatrix)
        throw std::out_of_range("the cell array has no element " + std::to_string(index));
    const Tag flags = tagAt(cellArray, elementAt + 8);
    const Tag dims = tagAt(cellArray, flags.end);
    const Tag name = tagAt(cellArray, dims.end);
    // A struct goes on after its name with the length of a name slot, the packed names, and then
    // the values.
    const Tag nameLength = tagAt(cellArray, name.end);
    const Tag names = tagAt(cellArray, nameLength.end);
    const std::size_t length = readU32(cellArray, nameLength.data);
    std::size_t fieldAt = names.end;
    // The name index f and the offset fieldAt advance together, so fieldAt is at the value of the
    // matching name when the loop breaks. With 64 bytes of names in slots of 32, f may reach 1.
    // The test for a zero length comes first to avoid dividing by it.
    for (std::size_t f = 0;; ++f) {
        if (length == 0 || f >= names.length / length)
            throw std::out_of_range("cell element " + std::to_string(index) + " has no field " +
                                    field);
        const std::string stored = cellArray.substr(names.data + f * length, length);
        if (stored.substr(0, stored.find('\0')) == field) break;
        fieldAt = tagAt(cellArray, fieldAt).end;
    }
    const std::size_t fieldEnd = tagAt(cellArray, fieldAt).end;
    std::string out = cellArray.substr(0, fieldAt) + value + cellArray.substr(fieldEnd);
    // Signed, because the new value can be shorter: 56 bytes in place of 64 give -8.
    const std::int64_t growth =
        static_cast<std::int64_t>(value.size()) - static_cast<std::int64_t>(fieldEnd - fieldAt);
    // Both enclosing lengths, the cell array's at offset 4 and the struct's, must change by the
    // same amount, or a reader would look for the next element in the wrong place. Both lie before
    // the replaced bytes, so their offsets still hold in out.
    for (std::size_t sizeAt : {std::size_t{4}, elementAt + 4})
        writeU32(out, sizeAt, static_cast<std::uint32_t>(readU32(out, sizeAt) + growth));
    return out;
}

std::string withInserted(const std::string& file, std::size_t index, const std::string& matrix,
                         bool compressed) {
    const std::vector<V5Element> elements = topLevelElements(file);
    if (index > elements.size()) throw std::out_of_range("the file has fewer elements");
    // The new variable goes before the element at index; an index equal to the number of elements
    // appends it.
    const std::size_t at = index < elements.size() ? elements[index].offset : file.size();
    std::string content = matrix;
    if (compressed) {
        const std::string stream = deflated(matrix);
        content = u32(kMiCompressed) + u32(static_cast<std::uint32_t>(stream.size())) + stream;
    }
    return file.substr(0, at) + content + file.substr(at);
}

}  // namespace hardening
