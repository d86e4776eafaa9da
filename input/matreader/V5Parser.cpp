/*
 * Turns the tagged elements of a v5 MAT-file into MatArray values, moving only forward through one
 * ByteSource. readTag opens an element, its data is read or skipped, and finishElement steps over
 * the padding; the order matters, because the next tag is read at the source's current offset.
 * readHeader must run before readBody, describe or streamValues, which work from the MatrixHeader
 * it fills. Nested arrays recurse from readBody through readCell or readStruct into readMatrix,
 * one level deeper each time. All levels share scratch_, which the next readElementBytes into it
 * overwrites, and path_, which places a failure in its message.
 */
#include "input/matreader/V5Parser.hpp"

#include <algorithm>
#include <string>
#include <type_traits>

#include "input/matreader/ReadFailure.hpp"
#include "input/matreader/Text.hpp"

namespace matreader {

using namespace v5;

namespace {

// Bytes per value of a numeric data type; 0 for the others.
std::size_t valueSize(std::uint32_t type) {
    switch (type) {
        case miINT8:
        case miUINT8:
            return 1;
        case miINT16:
        case miUINT16:
            return 2;
        case miINT32:
        case miUINT32:
        case miSINGLE:
            return 4;
        case miDOUBLE:
        case miINT64:
        case miUINT64:
            return 8;
        // Text, matrix and compressed types end here too; checkedValueSize turns the 0 into a
        // failure.
        default:
            return 0;
    }
}

// Valid only for classes mxDOUBLE (6) to mxUINT64 (15), because the class is used as an index with
// no check: mxINT8 is 8, so 8 - 6 picks entry 2, "int8". Callers get here only after kindOf and
// classNameOf have ruled out the other classes.
const char* numericClassName(std::uint32_t arrayClass) {
    static const char* const names[] = {"double", "single", "int8",   "uint8", "int16",
                                        "uint16", "int32",  "uint32", "int64", "uint64"};
    return names[arrayClass - mxDOUBLE];
}

// Copies through memcpy because raw may have no particular alignment. The swap is done on an
// unsigned integer of the same width, so a float or double is formed only once its bytes are in
// host order. On a little-endian host with swap set, the bytes 00 00 00 0E load as 0x0E000000 and
// swap to 14.
template <typename T>
T loadValue(const unsigned char* raw, bool swap) {
    using Bits = std::conditional_t<
        sizeof(T) == 1, std::uint8_t,
        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                           std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    Bits bits;
    std::memcpy(&bits, raw, sizeof bits);
    if (swap) {
        if constexpr (sizeof(T) == 2) bits = __builtin_bswap16(bits);
        if constexpr (sizeof(T) == 4) bits = __builtin_bswap32(bits);
        if constexpr (sizeof(T) == 8) bits = __builtin_bswap64(bits);
    }
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The 64-bit integer types can hold values a double cannot: beyond 2^53 the low digits may be
// rounded away, so 9007199254740993 comes out as 9007199254740992.
template <typename T>
void convert(const unsigned char* raw, std::size_t count, bool swap, double* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<double>(loadValue<T>(raw + i * sizeof(T), swap));
    }
}

// The type is that of the stored data, which may be narrower than the array's class: a double
// array whose data is tagged miUINT8 is widened here. Any other type would leave out unwritten, so
// callers run checkedValueSize first.
void convertValues(std::uint32_t type, const unsigned char* raw, std::size_t count, bool swap,
                   double* out) {
    switch (type) {
        case miINT8:
            return convert<std::int8_t>(raw, count, swap, out);
        case miUINT8:
            return convert<std::uint8_t>(raw, count, swap, out);
        case miINT16:
            return convert<std::int16_t>(raw, count, swap, out);
        case miUINT16:
            return convert<std::uint16_t>(raw, count, swap, out);
        case miINT32:
            return convert<std::int32_t>(raw, count, swap, out);
        case miUINT32:
            return convert<std::uint32_t>(raw, count, swap, out);
        case miSINGLE:
            return convert<float>(raw, count, swap, out);
        case miDOUBLE:
            return convert<double>(raw, count, swap, out);
        case miINT64:
            return convert<std::int64_t>(raw, count, swap, out);
        case miUINT64:
            return convert<std::uint64_t>(raw, count, swap, out);
    }
}

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, and 16 stays 16. The size is widened before
// the 7 is added, since a size close to 2^32 would wrap around in 32 bits.
std::uint64_t padded(std::uint32_t size) { return (static_cast<std::uint64_t>(size) + 7) & ~7ull; }

}  // namespace

// Steps are listed from the outermost array inwards, with indexes counted from 0. Without a
// variable name the text speaks of the list of variables.
std::string ArrayPath::describe() const {
    std::string text = variable_.empty() ? "its list of variables" : "variable " + variable_;
    for (const Step& step : steps_) {
        if (step.field == nullptr) {
            text += ", cell element " + std::to_string(step.index);
        } else {
            // The element index is worth naming only when the struct array has more than one
            // element.
            if (step.structCount > 1) text += ", struct element " + std::to_string(step.index);
            text += ", field " + *step.field;
        }
    }
    return text;
}

std::uint32_t V5Parser::wordOf(const unsigned char* bytes, bool swapBytes) {
    return loadValue<std::uint32_t>(bytes, swapBytes);
}

// Must be called while path_ still holds the step at fault, since the message is built from it. It
// does not return, so code after a failed check can rely on the condition it tested.
void V5Parser::fail(const std::string& what) const { damaged(path_.describe() + ": " + what); }

// Moves forward only; a target at or behind the current offset leaves the source where it is.
void V5Parser::skipTo(std::uint64_t target) {
    const std::uint64_t at = source_.offset();
    if (target > at) source_.skip(target - at);
}

V5Parser::Tag V5Parser::readTag(std::uint64_t end) {
    const std::uint64_t at = source_.offset();
    // The first test keeps end - at from wrapping around when the source is already past end; the
    // min in the message does the same and reports 0 bytes.
    if (at > end || end - at < 8) {
        fail("an element tag needs 8 bytes where " + std::to_string(end - std::min(at, end)) +
             " remain");
    }
    unsigned char bytes[8];
    source_.read(bytes, 8);
    Tag tag;
    const std::uint32_t first = word(bytes);
    // An ordinary type code fits in the low 16 bits, so a nonzero upper half can only be a packed
    // size. The word 0x00020004 means 2 bytes of type 4 (miUINT16). The word has already been put
    // in host order, so the split works for both byte orders.
    if ((first >> 16) != 0) {
        // The small-element form: type and size share the first word, data the second.
        tag.small = true;
        tag.type = first & 0xFFFF;
        tag.size = first >> 16;
        if (tag.size > 4) fail("a small element declares " + std::to_string(tag.size) + " bytes");
        // The four bytes are kept in file order; swapping waits until the values are converted.
        // The whole small element is consumed at this point, data included.
        std::memcpy(tag.inlineData, bytes + 4, 4);
        return tag;
    }
    tag.type = first;
    tag.size = word(bytes + 4);
    // The subtraction cannot wrap, because the first check left room for the 8 bytes just read.
    // Padding is not counted here; finishElement deals with padding that is cut short.
    if (tag.size > end - source_.offset()) {
        fail("an element declares " + std::to_string(tag.size) + " bytes where " +
             std::to_string(end - source_.offset()) + " remain");
    }
    return tag;
}

// Call it once exactly tag.size data bytes have been consumed. A size of 5 leaves 3 bytes to skip,
// but no more than remain before end, so a last element without its full padding is accepted.
// Small elements have none left, as readTag took all 8 bytes.
void V5Parser::finishElement(const Tag& tag, std::uint64_t end) {
    if (tag.small) return;
    const std::uint64_t pad = padded(tag.size) - tag.size;
    source_.skip(std::min(pad, end - source_.offset()));
}

// Replaces the contents of bytes. Callers mostly pass scratch_, so whatever they need from it must
// be taken out before the next call.
void V5Parser::readElementBytes(const Tag& tag, std::uint64_t end,
                                std::vector<unsigned char>& bytes) {
    bytes.resize(tag.size);
    if (tag.small) {
        std::memcpy(bytes.data(), tag.inlineData, tag.size);
        return;
    }
    source_.read(bytes.data(), tag.size);
    finishElement(tag, end);
}

// Reads flags, dimensions and name in the order they are stored, leaving the source at the first
// byte of the array's contents. The header may be a reused one, so class, flags, dims and numel
// are all set anew.
void V5Parser::readHeader(std::uint64_t end, MatrixHeader& header, bool wantName) {
    const Tag flags = readTag(end);
    if (flags.type != miUINT32 || (flags.size != 8 && flags.size != 4)) {
        fail("the array flags are missing (element type " + std::to_string(flags.type) + ", " +
             std::to_string(flags.size) + " bytes)");
    }
    readElementBytes(flags, end, scratch_);
    // The lowest byte is the class and the next one the flags: 0x0806 is class 6 (mxDOUBLE) with
    // kComplexFlag. When the element has 8 bytes, the second word is not used.
    const std::uint32_t flagWord = word(scratch_.data());
    header.arrayClass = flagWord & 0xFF;
    header.flags = static_cast<std::uint8_t>((flagWord >> 8) & 0xFF);

    if (header.arrayClass == mxOPAQUE) {
        // An opaque object (a string, say) has no dimensions element: its name follows the flags.
        // To the caller it is one value of its class.
        header.dims.assign({1, 1});
        header.numel = 1;
        readName(end, header, wantName);
        return;
    }

    const Tag dims = readTag(end);
    if ((dims.type != miINT32 && dims.type != miUINT32) || dims.size < 4 || dims.size % 4 != 0) {
        fail("the dimensions are missing (element type " + std::to_string(dims.type) + ", " +
             std::to_string(dims.size) + " bytes)");
    }
    readElementBytes(dims, end, scratch_);
    const std::size_t rank = dims.size / 4;
    // At least two dimensions are kept. A single stored extent of 5 becomes 5 x 1, the 1 coming
    // from the next line; with two or more extents the loop overwrites it.
    header.dims.resize(std::max<std::size_t>(rank, 2));
    header.dims[1] = 1;
    std::size_t numel = 1;
    for (std::size_t i = 0; i < rank; ++i) {
        const std::uint32_t extent = word(scratch_.data() + 4 * i);
        // The word is read as unsigned, so a negative miINT32 shows up as a value above
        // 0x7FFFFFFF.
        if (dims.type == miINT32 && extent > 0x7FFFFFFFu) {
            fail("dimension " + std::to_string(i + 1) + " is negative");
        }
        header.dims[i] = extent;
        // A wrapped product could look like a small, plausible count and pass the later size
        // checks, so an overflow has to stop the read here.
        if (__builtin_mul_overflow(numel, static_cast<std::size_t>(extent), &numel)) {
            fail("the dimensions multiply beyond any addressable size");
        }
    }
    header.numel = numel;
    readName(end, header, wantName);
}

// With wantName false, header.name keeps what it held before; it does not become empty.
void V5Parser::readName(std::uint64_t end, MatrixHeader& header, bool wantName) {
    const Tag name = readTag(end);
    if (name.type != miINT8 && name.type != miUINT8 && name.type != miUTF8) {
        fail("the array name is missing (element type " + std::to_string(name.type) + ")");
    }
    if (wantName) {
        readElementBytes(name, end, scratch_);
        header.name.assign(reinterpret_cast<const char*>(scratch_.data()), scratch_.size());
    } else if (!name.small) {
        // A small name needs no skip, since its bytes came in with the tag.
        source_.skip(name.size);
        finishElement(name, end);
    }
}

void V5Parser::readClassName(std::uint64_t end, const char* what, std::string& out) {
    const Tag tag = readTag(end);
    if (tag.type != miINT8 && tag.type != miUINT8) {
        fail(std::string(what) + " is missing (element type " + std::to_string(tag.type) + ")");
    }
    readElementBytes(tag, end, scratch_);
    out.assign(reinterpret_cast<const char*>(scratch_.data()), scratch_.size());
}

// Classes outside 1 to mxOPAQUE fail here, which lets the callers look up a class name without
// checking the range again.
ArrayKind V5Parser::kindOf(const MatrixHeader& header) const {
    const std::uint32_t c = header.arrayClass;
    if (c == 0 || c > mxOPAQUE) fail("the array class " + std::to_string(c) + " is unknown");
    switch (c) {
        case mxCELL:
            return ArrayKind::cell;
        case mxSTRUCT:
            return ArrayKind::structure;
        case mxSPARSE:
            return ArrayKind::sparse;
        case mxOBJECT:
        case mxFUNCTION:
            return ArrayKind::object;
        case mxOPAQUE:
            return ArrayKind::opaque;
        default:
            break;
    }
    // Tested only after the container, sparse and object classes have returned, so the flag
    // changes the kind of character and numeric arrays alone. It comes before the text test: a
    // char array with the flag set is complex, not text.
    if (header.flags & kComplexFlag) return ArrayKind::complex;
    return c == mxCHAR ? ArrayKind::text : ArrayKind::numeric;
}

// The class name of the classes that are not numbers (an opaque object counts as an object), or
// nullptr for a numeric class.
static const char* classNameOf(std::uint32_t arrayClass) {
    switch (arrayClass) {
        case mxCELL:
            return "cell";
        case mxSTRUCT:
            return "struct";
        case mxCHAR:
            return "char";
        case mxSPARSE:
            return "sparse";
        case mxFUNCTION:
            return "function_handle";
        case mxOBJECT:
        case mxOPAQUE:
            return "object";
        default:
            return nullptr;
    }
}

// The source may be left short of end, because kinds that are not read stop at their class; the
// caller has to move on to the end itself. out may hold an earlier array, so each path resets the
// members it does not fill.
void V5Parser::readBody(const MatrixHeader& header, std::uint64_t end, MatArray& out, int depth) {
    const ArrayKind kind = kindOf(header);
    out.dims.assign(header.dims.begin(), header.dims.end());
    switch (kind) {
        case ArrayKind::cell:
            return readCell(header, end, out, depth);
        case ArrayKind::structure:
            return readStruct(header, end, out, depth);
        case ArrayKind::text:
            return readText(header, end, out);
        case ArrayKind::numeric:
            return readNumeric(header, end, out);
        default:
            break;
    }
    // Kept as a kind and a class only; the caller skips the data by the element's size.
    out.kind = kind;
    if (header.arrayClass == mxOPAQUE) {
        // The type system ("MCOS") and then the class ("string"); the object's data after them
        // is not read.
        readClassName(end, "the opaque object's type system", out.className);
        // Overwrites the type system name just read into the same string. That one had to be read
        // first only because it is stored in front of the class name.
        readClassName(end, "the opaque object's class name", out.className);
    } else {
        // A null name here means a complex array of a numeric class, so the index into the numeric
        // names is in range.
        const char* name = classNameOf(header.arrayClass);
        out.className = name ? name : numericClassName(header.arrayClass);
    }
    out.values.clear();
    out.text.clear();
    out.elements.clear();
    out.fieldNames.clear();
}

void V5Parser::readMatrix(std::uint64_t end, MatArray& out, int depth) {
    // Bounds the recursion and the index into headers_ below: depth 64 is still accepted, and
    // headers_ has kMaxDepth + 2 = 66 entries.
    if (depth > kMaxDepth) {
        refused(path_.describe() + " nests arrays more than " + std::to_string(kMaxDepth) +
                " levels deep");
    }
    const Tag tag = readTag(end);
    if (tag.type != miMATRIX || tag.small) {
        fail("an element of type " + std::to_string(tag.type) + " stands where an array belongs");
    }
    if (tag.size == 0) {
        // An empty slot: what MATLAB writes for [] inside cells and structs.
        out.kind = ArrayKind::numeric;
        out.className = "double";
        out.dims.assign({0, 0});
        out.values.clear();
        out.text.clear();
        out.elements.clear();
        out.fieldNames.clear();
        return;
    }
    // Lies within end, since readTag has checked the size. Everything inside the array is then
    // measured against this tighter limit.
    const std::uint64_t elementEnd = source_.offset() + tag.size;
    // Each level has its own header because readCell and readStruct go on using theirs while the
    // arrays inside them are read. The reference stays valid, as headers_ is not resized after
    // construction.
    MatrixHeader& header = headers_[static_cast<std::size_t>(depth)];
    readHeader(elementEnd, header, false);
    readBody(header, elementEnd, out, depth);
    // Passes over whatever readBody left unread, such as sparse or complex data, so that the next
    // sibling's tag is found in the right place.
    skipTo(elementEnd);
    finishElement(tag, end);
}

// The byte count must match exactly, neither more nor less: 3 values of miUINT16 need a size of 6.
// This ties the count from the dimensions to data that readTag has already found to fit in the
// element.
std::size_t V5Parser::checkedValueSize(const Tag& tag, std::size_t count) const {
    const std::size_t size = valueSize(tag.type);
    std::size_t bytes;
    if (size == 0) fail("numeric data of element type " + std::to_string(tag.type) + " is unknown");
    if (__builtin_mul_overflow(count, size, &bytes) || bytes != tag.size) {
        fail("the data holds " + std::to_string(tag.size) + " bytes for " + std::to_string(count) +
             " values of " + std::to_string(size) + " bytes");
    }
    return size;
}

void V5Parser::readValues(const Tag& tag, std::size_t count, std::vector<double>& values) {
    const std::size_t size = checkedValueSize(tag, count);
    values.clear();
    // The check above limits count to what four inline bytes hold, for example two miINT16 values.
    if (tag.small) {
        values.resize(count);
        convertValues(tag.type, tag.inlineData, count, swap_, values.data());
        return;
    }
    // Grow with the data actually read, never by the declared count alone.
    constexpr std::size_t kChunk = 8192;
    values.reserve(std::min(count, kChunk));
    // Sized for the widest type, so a full chunk of any numeric type fits. 20000 values are read
    // as 8192, 8192 and 3616.
    unsigned char raw[kChunk * 8];
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = std::min(kChunk, count - done);
        values.resize(done + n);
        // Doubles already in host order go straight into the result, with no conversion pass.
        if (tag.type == miDOUBLE && !swap_) {
            source_.read(values.data() + done, n * 8);
        } else {
            source_.read(raw, n * size);
            convertValues(tag.type, raw, n, swap_, values.data() + done);
        }
        done += n;
    }
}

void V5Parser::readNumeric(const MatrixHeader& header, std::uint64_t end, MatArray& out) {
    out.kind = ArrayKind::numeric;
    out.className = (header.flags & kLogicalFlag) ? "logical" : numericClassName(header.arrayClass);
    out.text.clear();
    out.elements.clear();
    out.fieldNames.clear();
    // An empty array may end right after its name, with no data element. If one does follow, it is
    // read as usual and must declare 0 bytes.
    if (header.numel == 0 && source_.offset() == end) {
        out.values.clear();
        return;
    }
    const Tag data = readTag(end);
    readValues(data, header.numel, out.values);
    finishElement(data, end);
}

// Uses the header alone and leaves the source where it is, but still fails on an unknown class.
void V5Parser::describe(const MatrixHeader& header, MatArray& out) const {
    out = MatArray();
    out.kind = kindOf(header);
    out.dims.assign(header.dims.begin(), header.dims.end());
    const char* name = classNameOf(header.arrayClass);
    out.className = name                            ? name
                    : (header.flags & kLogicalFlag) ? "logical"
                                                    : numericClassName(header.arrayClass);
}

// Hands over each chunk with the index of its first value: 70000 values arrive as 32768 at 0,
// 32768 at 32768 and 4464 at 65536. The same buffer is refilled every time, so chunk must copy
// what it wants to keep. An empty array returns true without a call.
bool V5Parser::streamValues(const MatrixHeader& header, std::uint64_t end,
                            const decltype(NumberStream::chunk)& chunk) {
    if (header.numel == 0 && source_.offset() == end) return true;
    const Tag data = readTag(end);
    const std::size_t size = checkedValueSize(data, header.numel);
    constexpr std::size_t kChunk = 1 << 15;
    // Allocated after the size check, and never for more than one chunk, however large the array
    // is.
    std::vector<unsigned char> raw(std::min(header.numel, kChunk) * size);
    std::vector<double> values(std::min(header.numel, kChunk));
    if (data.small) {
        convertValues(data.type, data.inlineData, header.numel, swap_, values.data());
        return chunk(0, values.data(), header.numel);
    }
    for (std::size_t done = 0; done < header.numel;) {
        const std::size_t n = std::min(kChunk, header.numel - done);
        source_.read(raw.data(), n * size);
        convertValues(data.type, raw.data(), n, swap_, values.data());
        // A stop leaves the source in the middle of the data, with the padding not skipped, so no
        // tag can be read from that position.
        if (!chunk(done, values.data(), n)) return false;
        done += n;
    }
    finishElement(data, end);
    return true;
}

// Decodes by the type of the stored data. The amount of text follows from its byte count, and
// header.numel serves only to recognise an empty array, because a UTF-8 character can take several
// bytes.
void V5Parser::readText(const MatrixHeader& header, std::uint64_t end, MatArray& out) {
    out.kind = ArrayKind::text;
    out.className = "char";
    out.values.clear();
    out.elements.clear();
    out.fieldNames.clear();
    out.text.clear();
    if (header.numel == 0 && source_.offset() == end) return;
    const Tag data = readTag(end);
    readElementBytes(data, end, scratch_);
    const unsigned char* bytes = scratch_.data();
    const std::size_t count = scratch_.size();
    switch (data.type) {
        case miINT8:
        case miUINT8:
            appendSingleByteText(out.text, bytes, count);
            break;
        case miUTF8:
            appendUtf8Checked(out.text, bytes, count);
            break;
        case miINT16:
        case miUINT16:
        case miUTF16: {
            if (count % 2 != 0) fail("UTF-16 text has an odd number of bytes");
            // The units are collected before conversion because one character may span two of
            // them, as a surrogate pair. Six bytes give three units.
            std::u16string units(count / 2, u'\0');
            for (std::size_t i = 0; i < units.size(); ++i) {
                units[i] = loadValue<char16_t>(bytes + 2 * i, swap_);
            }
            appendUtf16(out.text, units.data(), units.size());
            break;
        }
        case miINT32:
        case miUINT32:
        case miUTF32:
            if (count % 4 != 0) fail("UTF-32 text is not a whole number of characters");
            // Every 4 bytes are one whole character, so they can be appended singly.
            for (std::size_t i = 0; i < count / 4; ++i) {
                appendUtf8(out.text, loadValue<char32_t>(bytes + 4 * i, swap_));
            }
            break;
        default:
            fail("text stored as element type " + std::to_string(data.type) + " is unknown");
    }
}

void V5Parser::readCell(const MatrixHeader& header, std::uint64_t end, MatArray& out, int depth) {
    out.kind = ArrayKind::cell;
    out.className = "cell";
    out.values.clear();
    out.text.clear();
    out.fieldNames.clear();
    // Each element is at least one 8-byte tag: a count beyond that cannot be in the file.
    if (header.numel > (end - source_.offset()) / 8) {
        fail(std::to_string(header.numel) + " cell elements cannot fit in " +
             std::to_string(end - source_.offset()) + " bytes");
    }
    // Grown as elements arrive, so a count the data does not back allocates little.
    if (out.elements.size() > header.numel) out.elements.resize(header.numel);
    // Elements left from an earlier read are filled again in place, and new ones are added only
    // past them, so the vector ends with exactly numel elements.
    for (std::size_t i = 0; i < header.numel; ++i) {
        if (i == out.elements.size()) out.elements.emplace_back();
        // Pushed before the read so that a failure inside it names this element.
        path_.pushCellElement(i);
        readMatrix(end, out.elements[i], depth + 1);
        path_.pop();
    }
}

// Reads the fixed name length, then the block of names, then one array for each field of each
// struct element.
void V5Parser::readStruct(const MatrixHeader& header, std::uint64_t end, MatArray& out, int depth) {
    out.kind = ArrayKind::structure;
    out.className = "struct";
    out.values.clear();
    out.text.clear();
    const Tag lengthTag = readTag(end);
    if ((lengthTag.type != miINT32 && lengthTag.type != miUINT32) || lengthTag.size != 4) {
        fail("the field name length is missing");
    }
    readElementBytes(lengthTag, end, scratch_);
    // Taken out now, because reading the names reuses scratch_.
    const std::uint32_t nameLength = word(scratch_.data());
    const Tag namesTag = readTag(end);
    if (namesTag.type != miINT8 && namesTag.type != miUINT8 && namesTag.type != miUTF8) {
        fail("the field names are missing");
    }
    // A length of 0 is allowed only with no names at all; testing it separately also keeps the
    // remainder from dividing by zero.
    if ((nameLength == 0 && namesTag.size != 0) ||
        (nameLength != 0 && namesTag.size % nameLength != 0)) {
        fail("the field names (" + std::to_string(namesTag.size) +
             " bytes) do not divide into names of " + std::to_string(nameLength) + " bytes");
    }
    readElementBytes(namesTag, end, scratch_);
    const std::size_t fieldCount = nameLength == 0 ? 0 : namesTag.size / nameLength;
    out.fieldNames.resize(fieldCount);
    for (std::size_t f = 0; f < fieldCount; ++f) {
        const char* start = reinterpret_cast<const char*>(scratch_.data()) + f * nameLength;
        // Names sit in slots of equal length, so 96 bytes with a length of 32 hold three fields. A
        // shorter name ends at its first NUL, and strnlen stops at the slot's end for one that
        // fills it.
        out.fieldNames[f].assign(start, strnlen(start, nameLength));
    }
    std::size_t total;
    // Each field value needs at least an 8-byte tag, which caps the total by the bytes left. The
    // product is checked for overflow first, or a wrapped total could pass that test.
    if (__builtin_mul_overflow(header.numel, fieldCount, &total) ||
        total > (end - source_.offset()) / 8) {
        fail(std::to_string(header.numel) + " struct elements of " + std::to_string(fieldCount) +
             " fields cannot fit in " + std::to_string(end - source_.offset()) + " bytes");
    }
    if (out.elements.size() > total) out.elements.resize(total);
    // Values are stored one struct element at a time, with all its fields together: with 3 fields,
    // field 1 of element 2 is at 2 * 3 + 1 = 7.
    for (std::size_t e = 0; e < header.numel; ++e) {
        for (std::size_t f = 0; f < fieldCount; ++f) {
            if (e * fieldCount + f == out.elements.size()) out.elements.emplace_back();
            // The path keeps a pointer to the name, so fieldNames must not be resized until the
            // pop. It got its final size before this loop, and the nested read changes only its
            // own array.
            path_.pushField(&out.fieldNames[f], e, header.numel);
            readMatrix(end, out.elements[e * fieldCount + f], depth + 1);
            path_.pop();
        }
    }
}

}  // namespace matreader
