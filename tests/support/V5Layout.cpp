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
    if ((first >> 16) != 0)  // small format: length in the upper half, data in the same 8 bytes
        return {first & 0xFFFF, first >> 16, at + 4, at + 8};
    const std::size_t length = readU32(bytes, at + 4);
    return {first, length, at + 8, at + 8 + padded8(length)};
}

std::string asString(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::uint32_t readU32(const std::string& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) throw std::out_of_range("read past the end of the bytes");
    std::uint32_t value;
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
        if (type != miMATRIX && type != miCOMPRESSED)
            throw std::runtime_error("unexpected top-level element type");
        elements.push_back({at, 8 + length, type == miCOMPRESSED});
        at += 8 + length;
    }
    return elements;
}

std::string matrixOf(const std::string& file, const V5Element& element) {
    const std::string content = file.substr(element.offset, element.size);
    if (!element.compressed) return content;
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
    return file.substr(0, element.offset) + content + file.substr(element.offset + element.size);
}

V5MatrixLayout layoutOf(const std::string& matrix) {
    if (readU32(matrix, 0) != miMATRIX) throw std::runtime_error("not a matrix element");
    const Tag flags = tagAt(matrix, 8);
    const Tag dims = tagAt(matrix, flags.end);
    const Tag name = tagAt(matrix, dims.end);
    V5MatrixLayout layout;
    layout.dims = dims.data;
    layout.rank = static_cast<int>(dims.length / 4);
    layout.name = matrix.substr(name.data, name.length);
    layout.firstData = name.end;
    return layout;
}

}  // namespace hardening
