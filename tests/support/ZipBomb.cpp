// A small zlib stream that inflates to a prefix and then gigabytes of zeros.
#include "support/ZipBomb.hpp"

#include <zlib.h>

#include <stdexcept>

#include "support/ZlibStreams.hpp"

namespace matreader_test {

namespace {

constexpr std::size_t kMiB = 1 << 20;

}  // namespace

Bytes zeroBomb(const Bytes& prefix, std::uint64_t totalBytes) {
    if (totalBytes % kMiB != 0 || totalBytes < 3 * kMiB || prefix.size() > kMiB) {
        throw std::invalid_argument("zeroBomb: size");
    }
    testing_support::Deflater deflater(9);
    const auto feed = [&deflater](const Bytes& input, int flush) {
        return deflater.feed(input.data(), input.size(), flush);
    };
    Bytes first = prefix;
    first.resize(kMiB, 0);
    const Bytes zeros(kMiB, 0);
    Bytes stream = feed(first, Z_SYNC_FLUSH);
    // Once the window holds only zeros, each further MiB compresses to the same bytes.
    const Bytes repeated = feed(zeros, Z_SYNC_FLUSH);
    if (feed(zeros, Z_SYNC_FLUSH) != repeated) {
        throw std::logic_error("zeroBomb: deflate output does not repeat");
    }
    const std::uint64_t middle = totalBytes / kMiB - 1;
    for (std::uint64_t i = 0; i < middle; ++i)
        stream.insert(stream.end(), repeated.begin(), repeated.end());
    Bytes last = feed({}, Z_FINISH);
    // The trailer's checksum must cover every byte the stream now inflates to.
    uLong adler = adler32(adler32(0, nullptr, 0), prefix.data(), static_cast<uInt>(prefix.size()));
    const uLong zerosAdler = adler32(adler32(0, nullptr, 0), zeros.data(), kMiB);
    adler =
        adler32_combine(adler, adler32(adler32(0, nullptr, 0), zeros.data(), kMiB - prefix.size()),
                        kMiB - prefix.size());
    for (std::uint64_t i = 0; i < middle; ++i) adler = adler32_combine(adler, zerosAdler, kMiB);
    for (int i = 0; i < 4; ++i)
        last[last.size() - 4 + i] = static_cast<unsigned char>(adler >> (24 - 8 * i));
    stream.insert(stream.end(), last.begin(), last.end());
    return stream;
}

}  // namespace matreader_test
