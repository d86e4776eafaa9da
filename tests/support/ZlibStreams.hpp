#pragma once

#include <zlib.h>

#include <cstddef>
#include <vector>

// The zlib streams of the fixture writers: a whole buffer deflated or inflated at once, and a
// deflater fed piece by piece, for files too large to hold and for streams whose flush points
// matter. The reader inflates with its own code; these make and undo the files it is given.
namespace testing_support {

// The zlib stream of size bytes at data.
std::vector<unsigned char> deflated(const void* data, std::size_t size,
                                    int level = Z_DEFAULT_COMPRESSION);

// What a whole zlib stream inflates to; throws when it does not inflate to its end.
std::vector<unsigned char> inflated(const void* data, std::size_t size);

// One zlib stream made piece by piece.
class Deflater {
public:
    explicit Deflater(int level = Z_DEFAULT_COMPRESSION);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Deflates size bytes at data with the given flush (Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH,
    // which ends the stream) and returns the bytes of the stream that this produced.
    std::vector<unsigned char> feed(const void* data, std::size_t size, int flush);

private:
    z_stream stream_{};
};

}  // namespace testing_support
