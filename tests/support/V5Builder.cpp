// Writes v5 MAT-file elements byte by byte, in either byte order.
#include "support/V5Builder.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "input/matreader/Text.hpp"
#include "support/ZlibStreams.hpp"

namespace matreader_test {

namespace {

// Assembles v5 MAT-files from the inside out. encode turns values into raw numbers, element adds a
// tag and padding, matrix and its relatives join such elements into one array, and file puts the
// arrays behind a 128-byte header. Each step returns plain bytes, so a test can nest, compress,
// splice or alter a piece before writeFile stores it. big_ sets the byte order and small_ allows
// the short form for data of up to four bytes; pieces that are combined must share the same byte
// order.
std::size_t typeSize(std::uint32_t type) {
    switch (type) {
        case V5Builder::miINT8:
        case V5Builder::miUINT8:
        case V5Builder::miUTF8:
            return 1;
        case V5Builder::miINT16:
        case V5Builder::miUINT16:
        case V5Builder::miUTF16:
            return 2;
        case V5Builder::miINT32:
        case V5Builder::miUINT32:
        case V5Builder::miSINGLE:
        case V5Builder::miUTF32:
            return 4;
        default:
            return 8;
    }
}

}  // namespace

// Emits the lowest byte first, or the highest first when big_ is set: 0x01020304 becomes 04 03 02
// 01 or 01 02 03 04.
void V5Builder::put32(Bytes& out, std::uint32_t v) const {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * (big_ ? 3 - i : i))));
}

Bytes V5Builder::element(std::uint32_t type, const Bytes& data) const {
    Bytes out;
    if (small_ && data.size() <= 4 && type != miMATRIX) {
        // The short form packs the size into the upper half of the type word, and a nonzero upper
        // half is how a reader recognises it. Three bytes of data give 3 << 16 | type, then the
        // data and one zero byte. Empty data gives the same eight bytes as the long form.
        put32(out, static_cast<std::uint32_t>(data.size()) << 16 | type);
        out.insert(out.end(), data.begin(), data.end());
        out.resize(8, 0);
        return out;
    }
    put32(out, type);
    // The size leaves out the padding, so a reader has to round it up itself to find the next
    // element.
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // Fills up to a multiple of 8: five data bytes after the 8-byte tag make 13, padded to 16.
    out.resize((out.size() + 7) / 8 * 8, 0);
    return out;
}

Bytes V5Builder::encode(std::uint32_t type, const std::vector<double>& values) const {
    Bytes out;
    const std::size_t size = typeSize(type);
    for (double v : values) {
        unsigned char raw[8];
        switch (type) {
            case miINT8: {
                std::int8_t x = static_cast<std::int8_t>(v);
                std::memcpy(raw, &x, 1);
                break;
            }
            case miUINT8: {
                std::uint8_t x = static_cast<std::uint8_t>(v);
                std::memcpy(raw, &x, 1);
                break;
            }
            case miINT16: {
                std::int16_t x = static_cast<std::int16_t>(v);
                std::memcpy(raw, &x, 2);
                break;
            }
            case miUINT16: {
                std::uint16_t x = static_cast<std::uint16_t>(v);
                std::memcpy(raw, &x, 2);
                break;
            }
            case miINT32: {
                std::int32_t x = static_cast<std::int32_t>(v);
                std::memcpy(raw, &x, 4);
                break;
            }
            case miUINT32: {
                std::uint32_t x = static_cast<std::uint32_t>(v);
                std::memcpy(raw, &x, 4);
                break;
            }
            case miSINGLE: {
                float x = static_cast<float>(v);
                std::memcpy(raw, &x, 4);
                break;
            }
            case miINT64: {
                std::int64_t x = static_cast<std::int64_t>(v);
                std::memcpy(raw, &x, 8);
                break;
            }
            case miUINT64: {
                std::uint64_t x = static_cast<std::uint64_t>(v);
                std::memcpy(raw, &x, 8);
                break;
            }
            // Types without a case are written as an 8-byte double, in line with the default of
            // typeSize.
            default:
                std::memcpy(raw, &v, 8);
        }
        // raw holds the machine's own byte order, taken to be little-endian, so a big-endian file
        // gets the bytes reversed. Only the first size bytes of raw were set.
        for (std::size_t i = 0; i < size; ++i) out.push_back(raw[big_ ? size - 1 - i : i]);
    }
    return out;
}

Bytes V5Builder::matrix(std::uint32_t arrayClass, std::uint8_t flags,
                        const std::vector<std::uint32_t>& dims, const std::string& name,
                        const Bytes& body) const {
    Bytes flagBytes;
    // The class sits in the low byte of the word and the flags in the byte above it.
    put32(flagBytes, arrayClass | static_cast<std::uint32_t>(flags) << 8);
    put32(flagBytes, 0);
    Bytes dimBytes;
    for (std::uint32_t d : dims) put32(dimBytes, d);
    // Readers expect this order: flags, extents, name, then the body that the class calls for.
    Bytes content = concat({element(miUINT32, flagBytes), element(miINT32, dimBytes),
                            element(miINT8, Bytes(name.begin(), name.end())), body});
    Bytes out;
    put32(out, miMATRIX);
    // The content needs no padding of its own as long as body consists of whole elements, which
    // are already multiples of 8.
    put32(out, static_cast<std::uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes V5Builder::numeric(const std::string& name, std::uint32_t arrayClass,
                         const std::vector<std::uint32_t>& dims, std::uint32_t dataType,
                         const std::vector<double>& values, std::uint8_t flags) const {
    return matrix(arrayClass, flags, dims, name, element(dataType, encode(dataType, values)));
}

Bytes V5Builder::text(const std::string& name, const std::u32string& chars,
                      std::uint32_t dataType) const {
    Bytes data;
    // Stays the number of characters for UTF-8, even where one takes several bytes; the 16-bit
    // branch replaces it with the number of units.
    std::uint32_t count = static_cast<std::uint32_t>(chars.size());
    if (dataType == miUTF8 || dataType == miUINT8) {
        std::string utf8;
        for (char32_t c : chars) {
            // miUINT8 keeps one byte per character, so it suits only characters up to 0xFF.
            if (dataType == miUINT8)
                utf8.push_back(static_cast<char>(c));
            else
                matreader::appendUtf8(utf8, c);
        }
        data.assign(utf8.begin(), utf8.end());
    } else if (dataType == miUTF16 || dataType == miUINT16) {
        std::vector<double> units;
        for (char32_t c : chars) {
            if (c >= 0x10000) {
                // Splits a character above 0xFFFF into a surrogate pair: 0x1F600 less 0x10000 is
                // 0xF600, whose upper bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
                units.push_back(0xD800 + ((c - 0x10000) >> 10));
                units.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                units.push_back(c);
            }
        }
        count = static_cast<std::uint32_t>(units.size());
        // encode has no case for miUTF16, so the units go through as miUINT16, which has the same
        // layout. The tag still carries dataType.
        data = encode(miUINT16, units);
    } else {
        data = encode(miUINT32, std::vector<double>(chars.begin(), chars.end()));
    }
    return matrix(mxCHAR, 0, {1, count}, name, element(dataType, data));
}

Bytes V5Builder::cell(const std::string& name, const std::vector<std::uint32_t>& dims,
                      const std::vector<Bytes>& elements) const {
    return matrix(mxCELL, 0, dims, name, concat(elements));
}

Bytes V5Builder::structure(const std::string& name, const std::vector<std::uint32_t>& dims,
                           const std::vector<std::string>& fields,
                           const std::vector<Bytes>& values) const {
    return matrix(mxSTRUCT, 0, dims, name, fieldsOf(fields, values));
}

Bytes V5Builder::fieldsOf(const std::vector<std::string>& fields,
                          const std::vector<Bytes>& values) const {
    // Every name takes the same width, that of the longest plus a terminating zero: fields a and
    // type get 5 bytes each. Starting from 1 keeps the width valid when there are no fields.
    std::size_t length = 1;
    for (const auto& f : fields) length = std::max(length, f.size() + 1);
    Bytes names;
    for (const auto& f : fields) {
        names.insert(names.end(), f.begin(), f.end());
        names.resize(names.size() + length - f.size(), 0);
    }
    Bytes lengthBytes;
    put32(lengthBytes, static_cast<std::uint32_t>(length));
    // The values follow in the order given; for a struct array that must be all fields of the
    // first element, then all of the second.
    return concat({element(miINT32, lengthBytes), element(miINT8, names), concat(values)});
}

Bytes V5Builder::opaque(const std::string& name, const std::string& typeSystem,
                        const std::string& className, const Bytes& data) const {
    Bytes flagBytes;
    put32(flagBytes, mxOPAQUE);
    put32(flagBytes, 0);
    // Built by hand because an opaque array has no extents element, which matrix would always add.
    const Bytes content =
        concat({element(miUINT32, flagBytes), element(miINT8, Bytes(name.begin(), name.end())),
                element(miINT8, Bytes(typeSystem.begin(), typeSystem.end())),
                element(miINT8, Bytes(className.begin(), className.end())), data});
    Bytes out;
    put32(out, miMATRIX);
    put32(out, static_cast<std::uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes V5Builder::stringObject(const std::string& name) const {
    return opaque(name, "MCOS", "string",
                  numeric("", mxUINT32, {6, 1}, miUINT32, {0xDD000000u, 2, 1, 1, 1, 1}));
}

Bytes V5Builder::object(const std::string& name, const std::string& className,
                        const std::vector<std::string>& fields,
                        const std::vector<Bytes>& values) const {
    // The class name comes before the field names; apart from that the body is the same as a
    // struct's.
    return matrix(mxOBJECT, 0, {1, 1}, name,
                  concat({element(miINT8, Bytes(className.begin(), className.end())),
                          fieldsOf(fields, values)}));
}

Bytes V5Builder::functionHandle(const std::string& name, const std::string& function) const {
    // Widens each char by itself, so the function name must be ASCII.
    std::u32string chars(function.begin(), function.end());
    return matrix(mxFUNCTION, 0, {1, 1}, name,
                  structure("", {1, 1}, {"function", "type"},
                            {text("", chars, miUTF8), text("", U"simple", miUTF8)}));
}

Bytes V5Builder::compressRaw(const Bytes& raw) {
    return testing_support::deflated(raw.data(), raw.size(), 6);
}

// Takes a complete element, tag included. The result is not padded to 8 bytes, and inserted counts
// on that when it steps over one.
Bytes V5Builder::compressed(const Bytes& matrixElement) const {
    const Bytes packed = compressRaw(matrixElement);
    Bytes out;
    put32(out, miCOMPRESSED);
    put32(out, static_cast<std::uint32_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

Bytes V5Builder::file(const std::vector<Bytes>& elements) const {
    Bytes out(128, ' ');
    const char text[] = "MATLAB 5.0 MAT-file, written by the reader's tests";
    std::memcpy(out.data(), text, sizeof text - 1);
    // Zeros in these eight header bytes say that the file has no subsystem data.
    std::memset(out.data() + 116, 0, 8);
    // The version 0x0100 and the letters MI are both 16-bit words in the file's byte order, so a
    // little-endian file reads 00 01 and then IM.
    out[124] = big_ ? 0x01 : 0x00;
    out[125] = big_ ? 0x00 : 0x01;
    out[126] = big_ ? 'M' : 'I';
    out[127] = big_ ? 'I' : 'M';
    Bytes body = concat(elements);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes V5Builder::inserted(const Bytes& file, std::size_t index, const Bytes& element) const {
    auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{file.at(at + i)} << (8 * (big_ ? 3 - i : i));
        return v;
    };
    std::size_t at = 128;
    for (std::size_t i = 0; i < index; ++i) {
        const std::uint32_t type = word(at), size = word(at + 4);
        // Steps over the 8-byte tag and the data, rounded up unless compressed: size 13 moves on
        // by 24 bytes, or by 21 when compressed. An index equal to the number of elements ends at
        // the end of the file and so appends.
        at += 8 + (type == miCOMPRESSED ? size : (size + 7) / 8 * 8);
    }
    // Reading a tag past the end already throws; this catches a last element whose size runs
    // beyond the file.
    if (at > file.size()) throw std::out_of_range("the file has fewer elements");
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), element.begin(), element.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    return out;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace matreader_test
