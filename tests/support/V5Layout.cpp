#include "support/V5Layout.hpp"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "input/matreader/V5Parser.hpp"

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

std::string inflated(const std::string& compressed) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit failed");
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

std::string deflated(const std::string& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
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
    return element.compressed ? inflated(content.substr(8)) : content;
}

std::string withMatrix(const std::string& file, const V5Element& element,
                       const std::string& matrix) {
    std::string content = matrix;
    if (element.compressed) {
        const std::string stream = deflated(matrix);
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
