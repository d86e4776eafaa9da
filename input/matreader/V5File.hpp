#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/matreader/Backend.hpp"
#include "input/matreader/ByteSource.hpp"
#include "input/matreader/InflateSource.hpp"
#include "input/matreader/V5Parser.hpp"

namespace matreader {

// A v5 MAT-file, with or without compressed (v7) variables. Variables are found by reading only
// the headers of those stored before them; the rest of each is skipped by its byte size.
class V5File final : public Backend {
public:
    V5File(int fd, std::uint64_t fileSize, bool swapBytes);

    bool read(std::string_view name, MatArray& out) override;
    bool walkCell(std::string_view name, const CellWalker& walker) override;
    bool streamNumbers(std::string_view name, const NumberStream& stream) override;
    void names(std::vector<std::string>& out) override;

private:
    struct Entry {
        std::string name;
        std::uint64_t tagOffset;
        bool compressed;
        std::uint32_t size;  // the element's size after its tag
    };
    // The sources and parser positioned just after one variable's header.
    struct Cursor {
        std::unique_ptr<FileRegionSource> file;
        std::unique_ptr<InflateSource> inflate;
        std::unique_ptr<V5Parser> parser;
        std::uint64_t end = 0;  // end of the variable's contents, in the parser's offsets
        MatrixHeader header;
    };

    const Entry* find(std::string_view name);
    bool scanNext();
    void open(const Entry& entry, Cursor& cursor, std::size_t bufferSize);
    void finish(Cursor& cursor);

    int fd_;
    std::uint64_t fileSize_;
    bool swap_;
    std::uint64_t scanOffset_ = 128;  // the first variable follows the 128-byte header
    std::vector<Entry> entries_;
    ArrayPath path_;
};

}  // namespace matreader
