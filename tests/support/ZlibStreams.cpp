// The zlib streams of the fixture writers.
#include "support/ZlibStreams.hpp"

#include <stdexcept>

namespace testing_support {

Deflater::Deflater(int level) {
    if (deflateInit(&stream_, level) != Z_OK) throw std::runtime_error("deflateInit failed");
}

Deflater::~Deflater() { deflateEnd(&stream_); }

std::vector<unsigned char> Deflater::feed(const void* data, std::size_t size, int flush) {
    std::vector<unsigned char> out;
    unsigned char buffer[1 << 16];
    // zlib declares next_in without const by default, hence the cast; deflate reads this input and
    // does not write to it.
    stream_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    // Output space runs out, or input is left: deflate has more to give.
    do {
        stream_.next_out = buffer;
        stream_.avail_out = sizeof buffer;
        // Z_BUF_ERROR is let through on purpose: when the previous pass filled the buffer exactly
        // and nothing is left, the extra pass makes no progress, adds zero bytes and so ends the
        // loop.
        if (deflate(&stream_, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream_.avail_out));
    } while (stream_.avail_out == 0 || stream_.avail_in > 0);
    return out;
}

std::vector<unsigned char> deflated(const void* data, std::size_t size, int level) {
    return Deflater(level).feed(data, size, Z_FINISH);
}

std::vector<unsigned char> inflated(const void* data, std::size_t size) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit failed");
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(size);
    std::vector<unsigned char> out;
    unsigned char buffer[1 << 16];
    int status;
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        // A truncated stream ends up here too: once its input is used up, inflate can make no
        // progress and returns Z_BUF_ERROR, so the loop throws instead of spinning. No object owns
        // the state, so it is released by hand before the throw.
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            throw std::runtime_error("a compressed element does not inflate");
        }
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    } while (status != Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

}  // namespace testing_support
