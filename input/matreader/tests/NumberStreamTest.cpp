// The streaming read of a numeric variable: the chunks it hands over are, in order, exactly the
// values the whole read gives, in every format and layout; other kinds are only described; and
// the memory it takes does not grow with the array.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReaderHelpers.hpp"
#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/V5Builder.hpp"
#include "support/ZlibStreams.hpp"

namespace matreader_test {
namespace {

using matreader::ArrayKind;
using matreader::MatArray;
using Status = matreader::MatFileReader::Status;
using testing_support::MatFormat;
using testing_support::MatValue;
using NumClass = MatValue::NumClass;

// What a stream handed over: its header, the values in order, and whether the chunks followed
// each other without a gap.
struct Streamed {
    Status status = Status::failed;
    std::string message;
    MatArray header;
    std::vector<double> values;
    std::size_t chunks = 0;
    bool consecutive = true;
};

Streamed stream(const std::string& path, const std::string& name) {
    Streamed s;
    Opened o = openFile(path);
    if (!o.reader) {
        s.message = o.message;
        return s;
    }
    const matreader::NumberStream visit{
        [&](const MatArray& header) {
            s.header = header;
            return true;
        },
        [&](std::size_t first, const double* values, std::size_t count) {
            s.consecutive = s.consecutive && first == s.values.size() && count > 0;
            s.values.insert(s.values.end(), values, values + count);
            ++s.chunks;
            return true;
        }};
    s.status = o.reader->streamNumbers(name, visit);
    s.message = o.reader->message();
    return s;
}

// Element j of the arrays below: small whole numbers that every class holds, varying enough that
// a slab out of place shows.
std::vector<double> pattern(std::size_t count) {
    std::vector<double> values(count);
    for (std::size_t j = 0; j < count; ++j) values[j] = static_cast<double>((j * 7919) % 251 + 1);
    return values;
}

std::string formatName(MatFormat f) {
    return f == MatFormat::V5 ? "v5" : f == MatFormat::V7Compressed ? "v7" : "v73";
}

class NumberStreams : public ::testing::TestWithParam<MatFormat> {};

INSTANTIATE_TEST_SUITE_P(Formats, NumberStreams,
                         ::testing::Values(MatFormat::V5, MatFormat::V7Compressed, MatFormat::V73),
                         [](const auto& info) { return formatName(info.param); });

TEST_P(NumberStreams, HandOverWhatTheWholeReadGives) {
    struct Case {
        const char* name;
        std::vector<std::size_t> dims;
        NumClass c;
    };
    // Larger than a chunk and than one slab of the v7.3 child, with extents that split a slab
    // within a plane and at a plane's end; a plane larger than a slab; a scalar; an empty array.
    const Case cases[] = {
        {"uint8 70 x 50 x 40", {70, 50, 40}, NumClass::UInt8},
        {"uint16 300 x 300 x 2", {300, 300, 2}, NumClass::UInt16},
        {"uint32 5 x 3 x 7", {5, 3, 7}, NumClass::UInt32},
        {"double 33 x 1 x 2100", {33, 1, 2100}, NumClass::Double},
        {"single 1 x 1", {1, 1}, NumClass::Single},
        {"int16 0 x 3 x 2", {0, 3, 2}, NumClass::Int16},
    };
    ScratchDir dir;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::size_t count = 1;
        for (std::size_t d : k.dims) count *= d;
        const std::string path = dir.file("numbers.mat");
        testing_support::writeMatFile(path,
                                      {{"before", MatValue::scalar(1)},
                                       {"index", MatValue::matrix(k.dims, pattern(count), k.c)},
                                       {"after", MatValue::scalar(2)}},
                                      GetParam());
        const ReadResult whole = readVariable(path, "index");
        ASSERT_EQ(whole.status, Status::found) << whole.message;
        const Streamed s = stream(path, "index");
        ASSERT_EQ(s.status, Status::found) << s.message;
        EXPECT_EQ(s.header.kind, ArrayKind::numeric);
        EXPECT_EQ(s.header.className, whole.value.className);
        EXPECT_EQ(s.header.dims, whole.value.dims);
        EXPECT_TRUE(s.header.values.empty());
        EXPECT_TRUE(s.consecutive);
        EXPECT_EQ(s.values, whole.value.values);
        EXPECT_EQ(s.values, pattern(count));
        if (count > 70000) {
            EXPECT_GT(s.chunks, 1u);
        }
    }
}

TEST_P(NumberStreams, DescribeOtherKindsWithoutReadingThem) {
    ScratchDir dir;
    const std::string path = dir.file("kinds.mat");
    testing_support::writeMatFile(
        path,
        {{"aCell", MatValue::cell({2, 2, 2}, std::vector<MatValue>(8, MatValue::scalar(1)))},
         {"aText", MatValue::str("index")},
         {"aComplex", MatValue::complex({2, 1}, {1, 2}, {3, 4})}},
        GetParam());
    const std::pair<const char*, ArrayKind> kinds[] = {
        {"aCell", ArrayKind::cell}, {"aText", ArrayKind::text}, {"aComplex", ArrayKind::complex}};
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        const Streamed s = stream(path, name);
        EXPECT_EQ(s.status, Status::found) << s.message;
        EXPECT_EQ(s.header.kind, kind);
        EXPECT_EQ(s.chunks, 0u);
    }
    EXPECT_EQ(stream(path, "missing").status, Status::absent);
}

// v7.3 as MATLAB writes a large array: chunked and deflated, the chunks cutting across the slabs
// the child reads.
TEST(NumberStreamsV73, ChunkedDatasetsStreamInOrder) {
    if (std::system(PYTHON_WITH_SCIPY " -c 'import h5py' 2>/dev/null") != 0)
        GTEST_SKIP() << "no h5py at " PYTHON_WITH_SCIPY;
    ScratchDir dir;
    const std::string path = dir.file("chunked.mat");
    struct Case {
        const char* matlabClass;
        const char* dims;
        const char* chunks;
        std::size_t count;
    };
    const Case cases[] = {
        {"uint8", "70,50,40", "7,5,3", 70 * 50 * 40},
        {"uint16", "300,300,3", "64,64,1", 300 * 300 * 3},
        {"double", "9,11,1000", "9,11,1000", 9 * 11 * 1000},
        {"uint32", "1,1,70000", "1,1,333", 70000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.matlabClass) + " " + k.dims + " in chunks " + k.chunks);
        const std::string command =
            std::string(PYTHON_WITH_SCIPY " " MATREADER_TEST_DIR "/make_chunked_index.py ") + path +
            " index " + k.matlabClass + " " + k.dims + " " + k.chunks;
        ASSERT_EQ(std::system(command.c_str()), 0);
        const Streamed s = stream(path, "index");
        ASSERT_EQ(s.status, Status::found) << s.message;
        EXPECT_EQ(s.header.className, k.matlabClass);
        EXPECT_TRUE(s.consecutive);
        EXPECT_EQ(s.values, pattern(k.count));
    }
}

// A compressed uint8 array of nx x ny x nz elements holding 1, 2, 3, 1, 2, 3, ..., written piece by
// piece so that the file is made without the array ever being held.
void writeCompressedIndex(const std::string& path, std::uint32_t nx, std::uint32_t ny,
                          std::uint32_t nz) {
    const V5Builder b(false, false);
    const std::size_t count = std::size_t{nx} * ny * nz;
    const std::size_t pad = (8 - count % 8) % 8;
    Bytes head = b.matrix(V5Builder::mxUINT8, 0, {nx, ny, nz}, "index", {});
    const std::size_t size = head.size() - 8 + 8 + count + pad;
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<unsigned char>(size >> (8 * i));
    b.put32(head, V5Builder::miUINT8);
    b.put32(head, static_cast<std::uint32_t>(count));
    testing_support::Deflater deflater(Z_BEST_SPEED);
    Bytes stream = deflater.feed(head.data(), head.size(), Z_NO_FLUSH);
    std::vector<unsigned char> piece(3 << 20);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i % 3 + 1);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(piece.size(), count - done);
        const Bytes out = deflater.feed(piece.data(), n, Z_NO_FLUSH);
        stream.insert(stream.end(), out.begin(), out.end());
        done += n;
    }
    const Bytes zeros(pad, 0);
    const Bytes last = deflater.feed(zeros.data(), zeros.size(), Z_FINISH);
    stream.insert(stream.end(), last.begin(), last.end());
    Bytes element;
    b.put32(element, V5Builder::miCOMPRESSED);
    b.put32(element, static_cast<std::uint32_t>(stream.size()));
    element.insert(element.end(), stream.begin(), stream.end());
    writeFile(path, b.file({element}));
}

// Streams the index in a child and reports the child's peak resident memory (kB), the seconds
// the stream took and whether every value arrived as written.
struct Peak {
    long kilobytes = 0;
    double seconds = 0;
    bool intact = false;
};

Peak streamInChild(const std::string& path, std::size_t count) {
    const testing_support::Captured run = testing_support::runInChild([&] {
        const auto start = std::chrono::steady_clock::now();
        Opened o = openFile(path);
        std::size_t seen = 0;
        bool intact = o.reader != nullptr;
        const matreader::NumberStream visit{
            [](const MatArray&) { return true; },
            [&](std::size_t first, const double* values, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i)
                    intact = intact && values[i] == static_cast<double>((first + i) % 3 + 1);
                seen += n;
                return true;
            }};
        intact = intact && o.reader->streamNumbers("index", visit) == Status::found;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%ld %.3f %d\n", usage.ru_maxrss, seconds, intact && seen == count ? 1 : 0);
    });
    Peak peak;
    int intact = 0;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(std::sscanf(run.out.c_str(), "%ld %lf %d", &peak.kilobytes, &peak.seconds, &intact),
              3);
    peak.intact = intact == 1;
    return peak;
}

// 10^8 elements of uint8 in a compressed variable take no more memory to stream than 10^6 do.
TEST(NumberStreamMemory, DoesNotGrowWithTheElementCount) {
    ScratchDir dir;
    writeCompressedIndex(dir.file("small.mat"), 100, 100, 100);
    writeCompressedIndex(dir.file("large.mat"), 1000, 1000, 100);
    const Peak small = streamInChild(dir.file("small.mat"), 1000000);
    const Peak large = streamInChild(dir.file("large.mat"), 100000000);
    EXPECT_TRUE(small.intact);
    EXPECT_TRUE(large.intact);
    EXPECT_LT(large.kilobytes - small.kilobytes, 4096)
        << small.kilobytes << " kB for 10^6 elements, " << large.kilobytes << " kB for 10^8";
    std::printf("[ streamed ] 10^6 uint8: %.3f s, %ld kB peak; 10^8: %.3f s, %ld kB peak\n",
                small.seconds, small.kilobytes, large.seconds, large.kilobytes);
}

}  // namespace
}  // namespace matreader_test
