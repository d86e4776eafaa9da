/*
 * Produces the inflated bytes of one compressed element, a buffer at a time. refill picks a chunk
 * size that stays within the output limit, and inflateInto feeds zlib from the compressed source
 * until the chunk is full or the stream ends. Once the declared bytes have been consumed,
 * expectEnd confirms that nothing follows them.
 */
#include "input/matreader/InflateSource.hpp"

#include <string>

#include "input/matreader/ReadFailure.hpp"

namespace matreader {

// The input buffer is the compressed length held between 1 and 65536 bytes. The first read asks
// for up to 1024, but never more than compressedLeft_, so a 300-byte element fits its 300-byte
// buffer.
InflateSource::InflateSource(ByteSource& compressed, std::uint64_t compressedLength,
                             std::uint64_t outputLimit)
    : compressed_(compressed),
      compressedLeft_(compressedLength),
      outputLimit_(outputLimit),
      input_(static_cast<std::size_t>(
          std::max<std::uint64_t>(1, std::min<std::uint64_t>(1 << 16, compressedLength)))),
      output_(4096) {
    if (inflateInit(&zs_) != Z_OK) damaged("zlib could not be initialised");
    begin_ = cursor_ = end_ = output_.data();
}

InflateSource::~InflateSource() { inflateEnd(&zs_); }

std::size_t InflateSource::inflateInto(unsigned char* out, std::size_t capacity) {
    zs_.next_out = out;
    zs_.avail_out = static_cast<uInt>(capacity);
    while (zs_.avail_out > 0 && !streamEnded_) {
        if (zs_.avail_in == 0) {
            if (compressedLeft_ == 0) damaged("the compressed data ends early");
            // Small reads first: finding a variable's name needs only the first few bytes.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(nextInput_, compressedLeft_));
            nextInput_ = std::min(input_.size(), nextInput_ * 4);
            compressed_.read(input_.data(), n);
            compressedLeft_ -= n;
            zs_.next_in = input_.data();
            zs_.avail_in = static_cast<uInt>(n);
        }
        // Z_BUF_ERROR with no input left only means that zlib wants more, so the loop goes round
        // and reads again.
        const int rc = inflate(&zs_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            streamEnded_ = true;
        } else if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) {
            damaged(std::string("the compressed data is corrupt (") +
                    (zs_.msg ? zs_.msg : "zlib error") + ")");
        } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs_.avail_in == 0)) {
            damaged("the compressed data is corrupt");
        }
    }
    return capacity - zs_.avail_out;
}

bool InflateSource::refill() {
    // The limit may be raised between calls but must not drop below produced_, or this unsigned
    // difference wraps.
    const std::uint64_t allowed = outputLimit_ - produced_;
    if (allowed == 0 || streamEnded_) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(nextChunk_, allowed));
    nextChunk_ = std::min(kMaxOutputBuffer, nextChunk_ * 4);
    // The buffer grows with demand: a small element never costs the largest buffer.
    if (output_.size() < want) output_.resize(want);
    const std::size_t got = inflateInto(output_.data(), want);
    if (got == 0) return false;
    // Taken before produced_ grows, so it is the stream position of the buffer's first byte.
    bufferOffset_ = produced_;
    produced_ += got;
    begin_ = cursor_ = output_.data();
    end_ = begin_ + got;
    return true;
}

void InflateSource::expectEnd() {
    if (cursor_ != end_) damaged("a compressed element holds more data than its header declares");
    // Asking for one more byte drives zlib past the last data to the checksum, where a mismatch
    // fails inside inflateInto.
    unsigned char extra;
    if (!streamEnded_ && inflateInto(&extra, 1) != 0) {
        damaged("a compressed element holds more data than its header declares");
    }
}

}  // namespace matreader
