#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace matreader {

// The child's end of the pipe: buffered writes; a vanished reader ends the child at once.
class PipeWriter {
public:
    explicit PipeWriter(int fd) : fd_(fd) { buffer_.reserve(kCapacity); }
    ~PipeWriter() { flush(); }

    void bytes(const void* data, std::size_t count);
    template <typename T>
    void value(T v) {
        bytes(&v, sizeof v);
    }
    void text(std::string_view s) {
        value<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    void flush();

private:
    static constexpr std::size_t kCapacity = 1 << 16;
    int fd_;
    std::vector<unsigned char> buffer_;
};

// The parent's end: buffered reads that give up when the child stays silent for too long.
class PipeReader {
public:
    PipeReader(int fd, int silenceSeconds) : fd_(fd), silenceMs_(silenceSeconds * 1000) {}

    // Reads exactly count bytes; false when the pipe ends first or the child falls silent.
    bool bytes(void* data, std::size_t count);
    template <typename T>
    bool value(T& v) {
        return bytes(&v, sizeof v);
    }
    bool text(std::string& s, std::size_t maxLength);
    bool timedOut() const { return timedOut_; }

private:
    bool refill();

    int fd_;
    int silenceMs_;
    bool timedOut_ = false;
    unsigned char buffer_[1 << 16];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace matreader
