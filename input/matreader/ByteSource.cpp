/*
 * Serves forward reads from a window of buffered bytes, with cursor_ at the next unread one. When
 * the window runs out, refill() loads the bytes that follow, and its false at the end of the
 * source becomes a damaged-file failure. A file region derives its read position from offset(), so
 * a long skip only moves bufferOffset_.
 */
#include "input/matreader/ByteSource.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "input/matreader/ReadFailure.hpp"

namespace matreader {

void ByteSource::readSlow(unsigned char* destination, std::size_t count) {
    while (count > 0) {
        if (cursor_ == end_ && !refill()) damaged(shortReadReason());
        const std::size_t n = std::min(count, static_cast<std::size_t>(end_ - cursor_));
        std::memcpy(destination, cursor_, n);
        cursor_ += n;
        destination += n;
        count -= n;
    }
}

void ByteSource::skip(std::uint64_t count) {
    const auto buffered = static_cast<std::uint64_t>(end_ - cursor_);
    if (count <= buffered) {
        cursor_ += count;
        return;
    }
    // Using up the buffer first lets offset() count it: skip(25) at offset 0 with 10 bytes
    // buffered leaves 15, and the target is 25.
    cursor_ = end_;
    skipBeyondBuffer(count - buffered);
}

void ByteSource::skipBeyondBuffer(std::uint64_t count) {
    while (count > 0) {
        if (!refill()) damaged(shortReadReason());
        const std::uint64_t n = std::min<std::uint64_t>(count, end_ - cursor_);
        cursor_ += n;
        count -= n;
    }
}

// An empty region still gets a one-byte buffer.
FileRegionSource::FileRegionSource(int fd, std::uint64_t start, std::uint64_t length,
                                   std::size_t bufferSize)
    : fd_(fd),
      start_(start),
      length_(length),
      buffer_(static_cast<std::size_t>(
          std::max<std::uint64_t>(1, std::min<std::uint64_t>(bufferSize, length)))) {
    begin_ = cursor_ = end_ = buffer_.data();
}

bool FileRegionSource::refill() {
    const std::uint64_t next = offset();
    if (next >= length_) return false;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), length_ - next));
    ssize_t got;
    do {
        // pread takes an absolute position, so the descriptor's own file offset is neither used
        // nor moved.
        got = pread(fd_, buffer_.data(), want, static_cast<off_t>(start_ + next));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        damaged(got < 0 ? std::string("reading failed: ") + std::strerror(errno)
                        : std::string("the file ends inside an element"));
    }
    bufferOffset_ = next;
    begin_ = cursor_ = buffer_.data();
    // A short pread is enough: the next refill continues after the bytes that came.
    end_ = begin_ + got;
    return true;
}

void FileRegionSource::skipBeyondBuffer(std::uint64_t count) {
    const std::uint64_t target = offset() + count;
    if (target > length_) damaged(shortReadReason());
    // Nothing of the skipped bytes is read: the next refill starts at the target.
    bufferOffset_ = target;
    begin_ = cursor_ = end_ = buffer_.data();
}

}  // namespace matreader
