/*
 * Builds a zlib stream that inflates to totalBytes, prefix first and zeros after it, while
 * deflating only 3 MiB. One compressed MiB of zeros is repeated as often as needed, and the
 * checksum is then computed to match.
 */
#include "ZipBomb.hpp"

#include <zlib.h>

#include <stdexcept>

namespace matreader_test {

namespace {

constexpr std::size_t kMiB = 1 << 20;

// Runs deflate until the input is used up and a call leaves room in the buffer, which shows that
// no output is pending.
Bytes deflateChunk(z_stream& zs, const Bytes& input, int flush) {
    Bytes out;
    unsigned char buffer[1 << 16];
    zs.next_in = const_cast<unsigned char*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    do {
        zs.next_out = buffer;
        zs.avail_out = sizeof buffer;
        deflate(&zs, flush);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - zs.avail_out));
    } while (zs.avail_out == 0 || zs.avail_in > 0);
    return out;
}

}  // namespace

Bytes zeroBomb(const Bytes& prefix, std::uint64_t totalBytes) {
    if (totalBytes % kMiB != 0 || totalBytes < 3 * kMiB || prefix.size() > kMiB) {
        throw std::invalid_argument("zeroBomb: size");
    }
    z_stream zs{};
    deflateInit(&zs, 9);
    Bytes first = prefix;
    first.resize(kMiB, 0);
    const Bytes zeros(kMiB, 0);
    // A sync flush ends on a byte boundary, so whole pieces can be joined or repeated.
    Bytes stream = deflateChunk(zs, first, Z_SYNC_FLUSH);
    // Once the window holds only zeros, each further MiB compresses to the same bytes.
    const Bytes repeated = deflateChunk(zs, zeros, Z_SYNC_FLUSH);
    if (deflateChunk(zs, zeros, Z_SYNC_FLUSH) != repeated) {
        throw std::logic_error("zeroBomb: deflate output does not repeat");
    }
    // The first MiB holds the prefix, so 3 MiB in total need 2 repeats.
    const std::uint64_t middle = totalBytes / kMiB - 1;
    for (std::uint64_t i = 0; i < middle; ++i)
        stream.insert(stream.end(), repeated.begin(), repeated.end());
    // zlib's own checksum at the end covers only the 3 MiB it was fed.
    Bytes last = deflateChunk(zs, {}, Z_FINISH);
    deflateEnd(&zs);
    // The trailer's checksum must cover every byte the stream now inflates to.
    uLong adler = adler32(adler32(0, nullptr, 0), prefix.data(), static_cast<uInt>(prefix.size()));
    const uLong zerosAdler = adler32(adler32(0, nullptr, 0), zeros.data(), kMiB);
    adler =
        adler32_combine(adler, adler32(adler32(0, nullptr, 0), zeros.data(), kMiB - prefix.size()),
                        kMiB - prefix.size());
    for (std::uint64_t i = 0; i < middle; ++i) adler = adler32_combine(adler, zerosAdler, kMiB);
    // zlib stores the checksum with its highest byte first.
    for (int i = 0; i < 4; ++i)
        last[last.size() - 4 + i] = static_cast<unsigned char>(adler >> (24 - 8 * i));
    stream.insert(stream.end(), last.begin(), last.end());
    return stream;
}

}  // namespace matreader_test
