#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "input/matreader/ByteSource.hpp"

namespace matreader {

// The inflated bytes of one compressed element, produced a buffer at a time: memory stays bounded
// whatever the element inflates to. At most outputLimit bytes are ever produced.
class InflateSource final : public ByteSource {
public:
    // compressed: the element's compressed bytes; the source reads them as needed.
    InflateSource(ByteSource& compressed, std::uint64_t compressedLength,
                  std::uint64_t outputLimit);
    ~InflateSource() override;
    InflateSource(const InflateSource&) = delete;
    InflateSource& operator=(const InflateSource&) = delete;

    void setOutputLimit(std::uint64_t limit) { outputLimit_ = limit; }
    // Checks that the compressed stream ends here: no further data and a valid checksum.
    void expectEnd();

protected:
    bool refill() override;
    const char* shortReadReason() const override {
        return "the compressed data ends inside an element";
    }

private:
    // Inflates into out (at most capacity bytes); returns the count, 0 at the stream's end.
    std::size_t inflateInto(unsigned char* out, std::size_t capacity);

    ByteSource& compressed_;
    std::uint64_t compressedLeft_;
    std::uint64_t outputLimit_;
    std::uint64_t produced_ = 0;
    bool streamEnded_ = false;
    z_stream zs_{};
    std::vector<unsigned char> input_;
    std::vector<unsigned char> output_;
    static constexpr std::size_t kMaxOutputBuffer = 1 << 18;
    std::size_t nextChunk_ = 4096;  // small first, so finding a name inflates little
    std::size_t nextInput_ = 1024;
};

}  // namespace matreader
