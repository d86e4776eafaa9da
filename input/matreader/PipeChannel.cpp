/*
 * Carries values from a child process to its parent through a pipe. The bytes have no type marks,
 * so both ends must handle the same types in the same order. The writer gathers small items into
 * blocks, and the reader refills its own buffer when that runs dry.
 */
#include "input/matreader/PipeChannel.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace matreader {

void PipeWriter::bytes(const void* data, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (buffer_.size() + count > kCapacity) flush();
    // The buffer is empty here: with even one byte in it, the sum above would have passed
    // kCapacity and caused a flush.
    if (count >= kCapacity) {
        buffer_.assign(p, p + count);
        flush();
        return;
    }
    buffer_.insert(buffer_.end(), p, p + count);
}

void PipeWriter::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // _exit runs no destructors, so ~PipeWriter does not repeat this flush.
        if (n <= 0) _exit(3);  // the parent stopped listening
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

bool PipeReader::refill() {
    pollfd waiting{fd_, POLLIN, 0};
    int ready;
    do {
        // The limit restarts with each wait, so a slow child that keeps sending is not cut off.
        ready = poll(&waiting, 1, silenceMs_);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        timedOut_ = true;
        return false;
    }
    ssize_t n;
    do {
        n = ::read(fd_, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
}

bool PipeReader::bytes(void* data, std::size_t count) {
    auto* p = static_cast<unsigned char*>(data);
    while (count > 0) {
        if (begin_ == end_ && !refill()) return false;
        const std::size_t n = std::min(count, end_ - begin_);
        std::memcpy(p, buffer_ + begin_, n);
        begin_ += n;
        p += n;
        count -= n;
    }
    return true;
}

bool PipeReader::text(std::string& s, std::size_t maxLength) {
    std::uint32_t length;
    // Checked before resize, so a garbled length cannot cause a huge allocation.
    if (!value(length) || length > maxLength) return false;
    s.resize(length);
    return bytes(s.data(), length);
}

}  // namespace matreader
