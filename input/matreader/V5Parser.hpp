#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/matreader/ByteSource.hpp"
#include "input/matreader/MatArray.hpp"
#include "input/matreader/NumberStream.hpp"

namespace matreader {

// The codes of the v5 format: the type of each data element, the class of each array, and the
// flags beside the class in an array's first word.
namespace v5 {

enum DataType : std::uint32_t {
    miINT8 = 1,
    miUINT8 = 2,
    miINT16 = 3,
    miUINT16 = 4,
    miINT32 = 5,
    miUINT32 = 6,
    miSINGLE = 7,
    miDOUBLE = 9,
    miINT64 = 12,
    miUINT64 = 13,
    miMATRIX = 14,
    miCOMPRESSED = 15,
    miUTF8 = 16,
    miUTF16 = 17,
    miUTF32 = 18,
};

enum ArrayClass : std::uint32_t {
    mxCELL = 1,
    mxSTRUCT = 2,
    mxOBJECT = 3,
    mxCHAR = 4,
    mxSPARSE = 5,
    mxDOUBLE = 6,
    mxSINGLE = 7,
    mxINT8 = 8,
    mxUINT8 = 9,
    mxINT16 = 10,
    mxUINT16 = 11,
    mxINT32 = 12,
    mxUINT32 = 13,
    mxINT64 = 14,
    mxUINT64 = 15,
    mxFUNCTION = 16,
    mxOPAQUE = 17,
};

constexpr std::uint8_t kLogicalFlag = 0x02;
constexpr std::uint8_t kComplexFlag = 0x08;

}  // namespace v5

// Where in a variable the parser is, kept so that a message can name the element at fault.
class ArrayPath {
public:
    void setVariable(std::string name) { variable_ = std::move(name); }
    void pushCellElement(std::size_t index) { steps_.push_back({nullptr, index, 0}); }
    void pushField(const std::string* field, std::size_t structElement, std::size_t count) {
        steps_.push_back({field, structElement, count});
    }
    void pop() { steps_.pop_back(); }
    void clear() { steps_.clear(); }
    // "variable objectMap3D, cell element 12, field epsr"
    std::string describe() const;

private:
    struct Step {
        const std::string* field;  // null for a cell element
        std::size_t index;         // cell element, or struct element of the field
        std::size_t structCount;   // elements of the struct array holding the field
    };
    std::string variable_;
    std::vector<Step> steps_;
};

// The array flags, dimensions and name that open every matrix element (an opaque object has no
// dimensions element; it stands for one value).
struct MatrixHeader {
    std::uint32_t arrayClass = 0;
    std::uint8_t flags = 0;
    std::vector<std::size_t> dims;
    std::size_t numel = 0;
    std::string name;
};

// Reads the tagged data elements of the v5 format from a byte source, in the file's byte order.
// Every size is checked against the end of the element that holds it before anything is read or
// allocated.
class V5Parser {
public:
    static constexpr int kMaxDepth = 64;

    V5Parser(ByteSource& source, bool swapBytes, ArrayPath& path)
        : source_(source), swap_(swapBytes), path_(path), headers_(kMaxDepth + 2) {}

    struct Tag {
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        bool small = false;
        unsigned char inlineData[4] = {};
    };

    // Reads a tag whose element must end by end (a source offset).
    Tag readTag(std::uint64_t end);
    // Reads the header of a matrix element whose contents end at end. With wantName false the
    // name is skipped, not stored.
    void readHeader(std::uint64_t end, MatrixHeader& header, bool wantName);
    // Reads what follows the header into out. Kinds that are not read keep only their class.
    void readBody(const MatrixHeader& header, std::uint64_t end, MatArray& out, int depth);
    // The kind, class and dimensions of the array a header opens, with no data read.
    void describe(const MatrixHeader& header, MatArray& out) const;
    // For a numeric header: hands the data that follows it to chunk, converted to double, a chunk
    // at a time; false when chunk stopped the read.
    bool streamValues(const MatrixHeader& header, std::uint64_t end,
                      const decltype(NumberStream::chunk)& chunk);
    // Reads one whole matrix element (tag included) that must end by end.
    void readMatrix(std::uint64_t end, MatArray& out, int depth);
    // Moves to offset target of the source.
    void skipTo(std::uint64_t target);

    ByteSource& source() { return source_; }
    std::uint32_t word(const unsigned char* bytes) const { return wordOf(bytes, swap_); }
    static std::uint32_t wordOf(const unsigned char* bytes, bool swapBytes);

private:
    // The kind an array of this class and flags becomes; an unknown class is damage.
    ArrayKind kindOf(const MatrixHeader& header) const;
    // The array name after the flags (and dimensions), stored in header when wantName is set.
    void readName(std::uint64_t end, MatrixHeader& header, bool wantName);
    // The type-system or class name of an opaque object, 8-bit text; what names it in a message.
    void readClassName(std::uint64_t end, const char* what, std::string& out);
    void readNumeric(const MatrixHeader& header, std::uint64_t end, MatArray& out);
    void readText(const MatrixHeader& header, std::uint64_t end, MatArray& out);
    void readCell(const MatrixHeader& header, std::uint64_t end, MatArray& out, int depth);
    void readStruct(const MatrixHeader& header, std::uint64_t end, MatArray& out, int depth);
    // The size of one value of a numeric data element, checked against its count.
    std::size_t checkedValueSize(const Tag& tag, std::size_t count) const;
    // Reads the data of a tag as count values of its type, converted to double.
    void readValues(const Tag& tag, std::size_t count, std::vector<double>& values);
    // Reads the raw bytes of a data element (inline or not) and steps over its padding.
    void readElementBytes(const Tag& tag, std::uint64_t end, std::vector<unsigned char>& bytes);
    void finishElement(const Tag& tag, std::uint64_t end);
    [[noreturn]] void fail(const std::string& what) const;

    ByteSource& source_;
    bool swap_;
    ArrayPath& path_;
    std::vector<unsigned char> scratch_;
    std::vector<MatrixHeader> headers_;  // one per nesting level, reused from element to element
};

}  // namespace matreader
