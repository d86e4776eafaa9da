#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace matreader {

// A forward-only stream of bytes with an inline fast path for small reads. Sources end where the
// data they were given ends; asking for more is reported as a damaged file.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    void read(void* destination, std::size_t count) {
        if (count == 0) return;
        if (static_cast<std::size_t>(end_ - cursor_) >= count) {
            std::memcpy(destination, cursor_, count);
            cursor_ += count;
            return;
        }
        readSlow(static_cast<unsigned char*>(destination), count);
    }
    void skip(std::uint64_t count);
    // Bytes consumed so far, counted from the start of this source.
    std::uint64_t offset() const {
        return bufferOffset_ + static_cast<std::uint64_t>(cursor_ - begin_);
    }

protected:
    // Refills the buffer with the next bytes, setting begin_, cursor_, end_ and bufferOffset_;
    // returns false when the source holds no more.
    virtual bool refill() = 0;
    // Drops count bytes that lie beyond the buffer; the default reads and discards them.
    virtual void skipBeyondBuffer(std::uint64_t count);
    // What went short, for the damaged-file message.
    virtual const char* shortReadReason() const = 0;

    const unsigned char* begin_ = nullptr;
    const unsigned char* cursor_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::uint64_t bufferOffset_ = 0;  // offset of begin_

private:
    void readSlow(unsigned char* destination, std::size_t count);
};

// A byte range [start, start + length) of an open file, read through a buffer.
class FileRegionSource final : public ByteSource {
public:
    FileRegionSource(int fd, std::uint64_t start, std::uint64_t length,
                     std::size_t bufferSize = 1 << 18);

protected:
    bool refill() override;
    void skipBeyondBuffer(std::uint64_t count) override;
    const char* shortReadReason() const override { return "the file ends inside an element"; }

private:
    int fd_;
    std::uint64_t start_;
    std::uint64_t length_;
    std::vector<unsigned char> buffer_;
};

}  // namespace matreader
