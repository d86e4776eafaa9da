#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/matreader/V5Parser.hpp"

namespace matreader_test {

using Bytes = std::vector<unsigned char>;

// Writes v5 MAT-file elements byte by byte, in either byte order, with or without the
// small-element form: files no library writer makes, and files damaged on purpose.
class V5Builder {
public:
    // The format's codes, as V5Builder::miUTF8, V5Builder::mxCELL ...
    using enum matreader::v5::DataType;
    using enum matreader::v5::ArrayClass;

    explicit V5Builder(bool bigEndian = false, bool smallElements = true)
        : big_(bigEndian), small_(smallElements) {}

    void put32(Bytes& out, std::uint32_t v) const;
    // A tagged data element with its padding.
    Bytes element(std::uint32_t type, const Bytes& data) const;
    // Values encoded as the given data type.
    Bytes encode(std::uint32_t type, const std::vector<double>& values) const;
    Bytes matrix(std::uint32_t arrayClass, std::uint8_t flags,
                 const std::vector<std::uint32_t>& dims, const std::string& name,
                 const Bytes& body) const;
    Bytes numeric(const std::string& name, std::uint32_t arrayClass,
                  const std::vector<std::uint32_t>& dims, std::uint32_t dataType,
                  const std::vector<double>& values, std::uint8_t flags = 0) const;
    Bytes doubles(const std::string& name, const std::vector<std::uint32_t>& dims,
                  const std::vector<double>& values) const {
        return numeric(name, mxDOUBLE, dims, miDOUBLE, values);
    }
    // A 1-by-n char array of the given code points stored as dataType (miUTF8, miUTF16, miUTF32,
    // miUINT16 or miUINT8); n counts stored units for the fixed-width ones, characters for UTF-8.
    Bytes text(const std::string& name, const std::u32string& chars, std::uint32_t dataType) const;
    Bytes cell(const std::string& name, const std::vector<std::uint32_t>& dims,
               const std::vector<Bytes>& elements) const;
    Bytes structure(const std::string& name, const std::vector<std::uint32_t>& dims,
                    const std::vector<std::string>& fields, const std::vector<Bytes>& values) const;
    // An opaque object, laid out as MATLAB stores a string: flags, the name, the type system
    // ("MCOS"), the class name ("string"), then the object's data as a matrix element. It has no
    // dimensions element.
    Bytes opaque(const std::string& name, const std::string& typeSystem,
                 const std::string& className, const Bytes& data) const;
    // A MATLAB string as MATLAB stores it: an MCOS "string" whose data is a uint32 reference
    // into the file's subsystem data.
    Bytes stringObject(const std::string& name) const;
    // A class object: dimensions, name, class name, then its fields as a struct stores them.
    Bytes object(const std::string& name, const std::string& className,
                 const std::vector<std::string>& fields, const std::vector<Bytes>& values) const;
    // A function handle: dimensions, name, then one struct describing the function.
    Bytes functionHandle(const std::string& name, const std::string& function) const;
    // The element wrapped as a compressed (v7) element.
    static Bytes compressRaw(const Bytes& raw);
    Bytes compressed(const Bytes& matrixElement) const;
    // A whole file: the 128-byte header, then the elements.
    Bytes file(const std::vector<Bytes>& elements) const;
    // The file (of this builder's byte order) with element stored before its top-level element
    // number index; after the last one when index is their count.
    Bytes inserted(const Bytes& file, std::size_t index, const Bytes& element) const;

private:
    // The field name length, the field names and the values, as a struct or object stores them.
    Bytes fieldsOf(const std::vector<std::string>& fields, const std::vector<Bytes>& values) const;

    bool big_;
    bool small_;
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes concat(const std::vector<Bytes>& parts);

}  // namespace matreader_test
