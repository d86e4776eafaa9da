/*
 * Finds and reads the variables of a v5 MAT-file, which lie one after another behind 8-byte tags.
 * A lookup scans forward only as far as it must and records each variable in entries_, so later
 * lookups try that list first. open places a Cursor behind a variable's header, reading directly
 * or through an InflateSource. The read calls then take the body, and finish checks the end unless
 * the caller stopped early.
 */
#include "input/matreader/V5File.hpp"

#include <unistd.h>

#include "input/matreader/ReadFailure.hpp"

namespace matreader {

namespace {

// zlib's deflate cannot shrink data by more than this factor; a compressed variable that
// declares more is damaged, whatever it would inflate to.
constexpr std::uint64_t kMaxInflateRatio = 1032;

std::string atByte(std::uint64_t offset) { return "the element at byte " + std::to_string(offset); }

}  // namespace

V5File::V5File(int fd, std::uint64_t fileSize, bool swapBytes)
    : fd_(fd), fileSize_(fileSize), swap_(swapBytes) {}

// The list and the scan both run in file order, so the first of several variables with the same
// name wins. The result points into entries_ and is meant to be used before any further scan.
const V5File::Entry* V5File::find(std::string_view name) {
    for (const Entry& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    while (scanNext()) {
        if (entries_.back().name == name) return &entries_.back();
    }
    return nullptr;
}

bool V5File::scanNext() {
    const std::uint64_t at = scanOffset_;
    if (at >= fileSize_) return false;
    const std::uint64_t remaining = fileSize_ - at;
    path_.clear();
    path_.setVariable("stored at byte " + std::to_string(at));
    if (remaining < 8) damaged("the file ends inside " + atByte(at) + "'s tag");
    unsigned char tag[8];
    if (pread(fd_, tag, 8, static_cast<off_t>(at)) != 8) {
        damaged("the file cannot be read at byte " + std::to_string(at));
    }
    const std::uint32_t type = V5Parser::wordOf(tag, swap_);
    const std::uint32_t size = V5Parser::wordOf(tag + 4, swap_);
    if (type != v5::miMATRIX && type != v5::miCOMPRESSED) {
        damaged(atByte(at) + " has type " + std::to_string(type) + " where a variable belongs");
    }
    // remaining is at least 8 here, so the subtraction cannot wrap.
    if (size > remaining - 8) {
        damaged(atByte(at) + " declares " + std::to_string(size) + " bytes where " +
                std::to_string(remaining - 8) + " remain");
    }
    Entry entry{"", at, type == v5::miCOMPRESSED, size};
    // Uncompressed data is padded to a multiple of 8 and compressed data is not: with size 13 at
    // byte 128 the next tag is at 152, or at 149 when compressed. The 64-bit cast keeps sizes near
    // 4 GiB from overflowing.
    const std::uint64_t next =
        at + 8 + (entry.compressed ? size : ((static_cast<std::uint64_t>(size) + 7) & ~7ull));
    // An element of size 0 has no header to read; it is recorded without a name, and names leaves
    // it out.
    if (size > 0) {
        // A header that cannot be read stops the scan here, so every later lookup fails too.
        Cursor cursor;
        open(entry, cursor, 4096);
        entry.name = cursor.header.name;
    }
    entries_.push_back(std::move(entry));
    // The padding of the last variable may reach past the end of the file.
    scanOffset_ = std::min(next, fileSize_);
    return true;
}

// During a scan the entry has no name yet, so path_ identifies it by its byte offset. The parser
// reads from the source stored beside it in the cursor, so the two must live equally long.
void V5File::open(const Entry& entry, Cursor& cursor, std::size_t bufferSize) {
    path_.clear();
    path_.setVariable(entry.name.empty() ? "stored at byte " + std::to_string(entry.tagOffset)
                                         : entry.name);
    cursor.file = std::make_unique<FileRegionSource>(fd_, entry.tagOffset + 8, entry.size,
                                                     entry.compressed ? 1 << 16 : bufferSize);
    if (!entry.compressed) {
        cursor.parser = std::make_unique<V5Parser>(*cursor.file, swap_, path_);
        // Positions count from the start of the source. Here that lies behind the tag, while an
        // inflated stream still begins with its own tag, hence the extra 8 in the other branch.
        cursor.end = entry.size;
    } else {
        // The limit of 8 lets out just the inner tag; it is raised once the declared size has
        // passed the checks below.
        cursor.inflate = std::make_unique<InflateSource>(*cursor.file, entry.size, 8);
        cursor.parser = std::make_unique<V5Parser>(*cursor.inflate, swap_, path_);
        unsigned char tag[8];
        cursor.inflate->read(tag, 8);
        const std::uint32_t type = cursor.parser->word(tag);
        const std::uint32_t size = cursor.parser->word(tag + 4);
        if (type != v5::miMATRIX) {
            damaged("the compressed element at byte " + std::to_string(entry.tagOffset) +
                    " holds an element of type " + std::to_string(type) +
                    " where a variable belongs");
        }
        // With 100 compressed bytes, up to 103200 declared bytes are accepted.
        if (size > static_cast<std::uint64_t>(entry.size) * kMaxInflateRatio) {
            damaged("the compressed element at byte " + std::to_string(entry.tagOffset) +
                    " declares " + std::to_string(size) + " bytes, more than its " +
                    std::to_string(entry.size) + " compressed bytes can hold");
        }
        cursor.end = 8 + static_cast<std::uint64_t>(size);
        cursor.inflate->setOutputLimit(cursor.end);
    }
    cursor.parser->readHeader(cursor.end, cursor.header, true);
}

// Skipping the unread rest comes first, because expectEnd reports any inflated byte not yet
// consumed as surplus.
void V5File::finish(Cursor& cursor) {
    cursor.parser->skipTo(cursor.end);
    if (cursor.inflate) cursor.inflate->expectEnd();
}

void V5File::names(std::vector<std::string>& out) {
    // The whole file is scanned before out is touched, so a damaged element throws and leaves out
    // as it was.
    while (scanNext()) {
    }
    out.clear();
    for (const Entry& entry : entries_) {
        if (!entry.name.empty()) out.push_back(entry.name);
    }
}

bool V5File::read(std::string_view name, MatArray& out) {
    const Entry* entry = find(name);
    if (entry == nullptr) return false;
    Cursor cursor;
    open(*entry, cursor, 1 << 18);
    cursor.parser->readBody(cursor.header, cursor.end, out, 0);
    // This can still throw after out has been filled, so out counts only when the call returns
    // true.
    finish(cursor);
    return true;
}

bool V5File::walkCell(std::string_view name, const CellWalker& walker) {
    const Entry* entry = find(name);
    if (entry == nullptr) return false;
    Cursor cursor;
    open(*entry, cursor, 1 << 18);
    const MatrixHeader& header = cursor.header;
    MatArray element;
    if (header.arrayClass != 1) {
        // Not a cell array: the caller gets it whole and decides.
        cursor.parser->readBody(header, cursor.end, element, 0);
        // The end is checked before the caller sees the array.
        finish(cursor);
        walker.begin(element);
        return true;
    }
    MatArray top;
    top.kind = ArrayKind::cell;
    top.className = "cell";
    top.dims.assign(header.dims.begin(), header.dims.end());
    V5Parser& parser = *cursor.parser;
    ByteSource& source = parser.source();
    // Each cell takes at least an 8-byte tag, so 80 remaining bytes can hold no more than 10. This
    // stops an absurd count before the walk begins.
    if (header.numel > (cursor.end - source.offset()) / 8) {
        damaged("variable " + entry->name + ": " + std::to_string(header.numel) +
                " cell elements cannot fit in " + std::to_string(cursor.end - source.offset()) +
                " bytes");
    }
    if (!walker.begin(top)) return true;
    for (std::size_t i = 0; i < header.numel; ++i) {
        path_.pushCellElement(i);
        // element is refilled on each turn, so one cell at a time is held here. If this throws,
        // the pop is skipped and path_ still names the cell; the next open clears it.
        parser.readMatrix(cursor.end, element, 1);
        path_.pop();
        if (!walker.element(i, element)) return true;
    }
    finish(cursor);
    return true;
}

bool V5File::streamNumbers(std::string_view name, const NumberStream& stream) {
    const Entry* entry = find(name);
    if (entry == nullptr) return false;
    Cursor cursor;
    open(*entry, cursor, 1 << 18);
    MatArray header;
    cursor.parser->describe(cursor.header, header);
    // Anything but real numbers is described, not read: the caller refuses it.
    if (!stream.begin(header) || header.kind != ArrayKind::numeric) return true;
    // Stopping early still means that the variable was found; finish is left out, so the unread
    // rest goes unchecked.
    if (!cursor.parser->streamValues(cursor.header, cursor.end, stream.chunk)) return true;
    finish(cursor);
    return true;
}

}  // namespace matreader
