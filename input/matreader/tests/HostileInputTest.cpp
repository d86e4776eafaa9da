// Damaged and hostile files: each must end in a one-line message naming the file (or in values
// equal to the intact file's), within a second, allocating no more than a small multiple of the
// file's size.
#include <gtest/gtest.h>
#include <matio.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <random>

#include "AllocationMeter.hpp"
#include "CompareArrays.hpp"
#include "ReaderHelpers.hpp"
#include "input/matreader/Hdf5File.hpp"
#include "support/V5Builder.hpp"
#include "support/ZipBomb.hpp"

namespace matreader_test {
namespace {

using matreader::ArrayKind;
using matreader::MatArray;
using Status = matreader::MatFileReader::Status;
using B = V5Builder;

// Wall-clock limit for one call of readEverything, which covers opening, listing, reading, walking
// and closing.
constexpr double kSecondsPerCase = 1.0;

// What reading every variable of a file gave, and what it cost.
struct Outcome {
    bool opened = false;
    // Stays empty when the file does not open, so check opened or the size before indexing.
    std::vector<ReadResult> reads;  // one per name asked for
    std::vector<std::string> messages;
    double seconds = 0;
    std::size_t peakBytes = 0;
};

// Opens path, lists its variables, reads each name in names and walks each cell array.
Outcome readEverything(const std::string& path, const std::vector<std::string>& names) {
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    {
        // Declared before the reader, so the meter is still alive while the reader is destroyed.
        // The block ends before the clock is read, which puts closing the file inside the measured
        // time.
        AllocationMeter meter;
        Opened file = openFile(path);
        o.opened = file.reader != nullptr;
        if (!o.opened) {
            o.messages.push_back(file.message);
        } else {
            std::vector<std::string> listed;
            // A failed listing is recorded but does not stop the reads below, since a variable
            // ahead of the damage may still be readable.
            if (file.reader->names(listed) == Status::failed)
                o.messages.push_back(file.reader->message());
            for (const std::string& name : names) {
                ReadResult r;
                r.status = file.reader->read(name, r.value);
                // Taken before the walk below, which uses the same reader and has its own message
                // to report.
                r.message = file.reader->message();
                if (r.status == Status::failed) o.messages.push_back(r.message);
                // Cell arrays are read a second time through the walker, so both ways of reading
                // them meet the same damage. The callbacks keep nothing and never stop the walk.
                if (r.status == Status::found && r.value.kind == ArrayKind::cell) {
                    matreader::CellWalker walker{[](const MatArray&) { return true; },
                                                 [](std::size_t, const MatArray&) { return true; }};
                    if (file.reader->walkCell(name, walker) == Status::failed) {
                        o.messages.push_back(file.reader->message());
                    }
                }
                o.reads.push_back(std::move(r));
            }
        }
        // Read while the reader and all results are still held, so the values returned count
        // towards the peak as well.
        o.peakBytes = meter.peak();
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return o;
}

std::uint64_t fileSize(const std::string& path) {
    // Zeroed first, so a failed stat yields size 0 rather than garbage.
    struct stat info {};
    stat(path.c_str(), &info);
    return static_cast<std::uint64_t>(info.st_size);
}

// The bounds every hostile case is held to.
void expectBounded(const Outcome& o, const std::string& path, const std::string& what) {
    EXPECT_LT(o.seconds, kSecondsPerCase) << what;
    // The fixed 64 KiB leaves room for buffers that do not depend on the input. A file of 1,000
    // bytes may cost 65,536 + 32,000 = 97,536 bytes at its peak, whatever sizes it declares.
    EXPECT_LE(o.peakBytes, 64 * 1024 + 32 * fileSize(path)) << what;
    for (const std::string& m : o.messages) {
        // A message has to name the file it is about and fit on one line.
        EXPECT_NE(m.find(path), std::string::npos) << what << ": " << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << what << ": " << m;
    }
}

// A small file with one variable of each kind the program reads, elements nested inside, and a
// string object, which it skips.
std::vector<Bytes> sampleVariables(const V5Builder& b) {
    // Four structs fill the 2 x 1 x 2 cell array below. The type alternates between two names of
    // different length, so the elements differ in size as well as in value.
    std::vector<Bytes> cells;
    for (int i = 0; i < 4; ++i) {
        cells.push_back(b.structure("", {1, 1}, {"type", "epsr", "Sx"},
                                    {b.text("", i % 2 ? U"PMLCell" : U"DielectricECell", B::miUTF8),
                                     b.doubles("", {1, 1}, {1.0 + i}),
                                     b.numeric("", B::mxSINGLE, {1, 2}, B::miSINGLE, {0.5, 1.5})}));
    }
    return {
        b.doubles("delX", {1, 1}, {1e-3}),
        b.doubles("source", {1, 6}, {0, 1, 2, 3, 4, 5}),
        b.text("label", U"caf\u00e9", B::miUTF16),
        b.cell("objectMap3D", {2, 1, 2}, cells),
        b.structure("pair", {1, 2}, {"a"},
                    {b.doubles("", {1, 1}, {1}), b.cell("", {1, 1}, {b.doubles("", {1, 1}, {2})})}),
        b.stringObject("note"),
        b.numeric("indices", B::mxINT32, {3, 2}, B::miINT32, {0, 0, 0, 1, 0, 0}),
    };
}
// Must keep the order of sampleVariables, because the truncation test pairs names, sizes and
// reference values by position. Other tests take the cell array as entry 3.
const std::vector<std::string> kSampleNames = {"delX", "source", "label",  "objectMap3D",
                                               "pair", "note",   "indices"};

// Reads the intact file for reference.
std::vector<MatArray> referenceValues(const std::string& path) {
    std::vector<MatArray> values;
    for (const std::string& name : kSampleNames) {
        ReadResult r = readVariable(path, name);
        // Status found is expected for the string object too. The check does not abort and the
        // value is stored either way, so positions stay in step with kSampleNames.
        EXPECT_EQ(r.status, Status::found) << name << ": " << r.message;
        values.push_back(r.value);
    }
    return values;
}

// GoogleTest builds a new fixture for each test, so every test writes into its own scratch
// directory.
class Hostile : public ::testing::Test {
protected:
    ScratchDir dir_;
};

TEST_F(Hostile, TruncationAtEveryByteOfV5AndV7Files) {
    for (bool compressed : {false, true}) {
        V5Builder b;
        std::vector<Bytes> variables = sampleVariables(b);
        if (compressed) {
            // Each variable is compressed on its own, as v7 files store them, so a cut damages one
            // stream and leaves those before it whole.
            for (Bytes& v : variables) v = b.compressed(v);
        }
        std::vector<std::uint64_t> starts;  // where each variable's element begins
        std::uint64_t at = 128;
        // Records the start before moving on. Elements follow the 128-byte header back to back: if
        // the first takes 64 bytes, the starts are 128 and 192.
        for (const Bytes& v : variables) starts.push_back(at), at += v.size();
        const Bytes whole = b.file(variables);
        const std::string intact = dir_.file("intact.mat");
        writeFile(intact, whole);
        const std::vector<MatArray> reference = referenceValues(intact);

        // The header is always kept, so the file must open. The first cut, at 128, leaves no
        // variables at all, and the last drops a single byte.
        for (std::size_t cut = 128; cut < whole.size(); ++cut) {
            const std::string path = dir_.file("cut.mat");
            writeFile(path, Bytes(whole.begin(), whole.begin() + cut));
            const std::string what =
                (compressed ? "v7 cut at " : "v5 cut at ") + std::to_string(cut);
            const Outcome o = readEverything(path, kSampleNames);
            ASSERT_TRUE(o.opened) << what;
            expectBounded(o, path, what);
            for (std::size_t i = 0; i < kSampleNames.size(); ++i) {
                const ReadResult& r = o.reads[i];
                // Take an element of 56 bytes starting at 192. From cut 248 on it must read as
                // before, at 192 it is absent because the file ends cleanly in front of it, and
                // from 193 to 247 it must fail. When the cut lies before its start, the damage
                // belongs to an earlier element and only the general bounds apply.
                if (cut >= starts[i] + variables[i].size()) {
                    // Whole before the cut: read as in the intact file.
                    ASSERT_EQ(r.status, Status::found)
                        << what << ", " << kSampleNames[i] << ": " << r.message;
                    EXPECT_EQ(firstDifference(reference[i], r.value), "") << what;
                } else if (cut == starts[i]) {
                    EXPECT_EQ(r.status, Status::absent) << what << ", " << kSampleNames[i];
                } else if (cut > starts[i]) {
                    ASSERT_EQ(r.status, Status::failed) << what << ", " << kSampleNames[i];
                    EXPECT_NE(r.message.find(" is damaged: "), std::string::npos) << r.message;
                }
            }
        }
    }
}

TEST_F(Hostile, CompressedElementsCutAtEveryInnerElementBoundary) {
    // The compressed stream is whole and valid, but what it inflates to stops early.
    V5Builder b;
    const Bytes map = sampleVariables(b)[3];
    // Elements in this format are aligned to 8 bytes, so steps of 8 reach every boundary. The
    // first cut leaves only the outer tag, which still declares the full size.
    for (std::size_t cut = 8; cut < map.size(); cut += 8) {
        Bytes inner(map.begin(), map.begin() + cut);
        const Bytes packed = V5Builder::compressRaw(inner);
        Bytes element;
        // The outer tag is built by hand with the true length of the packed bytes. Everything
        // outside the stream is therefore consistent, and the shortage shows only after inflating.
        b.put32(element, B::miCOMPRESSED);
        b.put32(element, static_cast<std::uint32_t>(packed.size()));
        element.insert(element.end(), packed.begin(), packed.end());
        const std::string path = dir_.file("inner.mat");
        writeFile(path, b.file({element}));
        const Outcome o = readEverything(path, {"objectMap3D"});
        const std::string what = "inner cut at " + std::to_string(cut);
        expectBounded(o, path, what);
        // Guards the indexing below, since reads is empty if the file did not open.
        ASSERT_EQ(o.reads.size(), 1u);
        EXPECT_EQ(o.reads[0].status, Status::failed) << what;
        EXPECT_NE(o.reads[0].message.find(" is damaged: "), std::string::npos)
            << o.reads[0].message;
    }
}

// Sets every 32-bit word after the header, one at a time, to values a size field should never
// hold, and reads the whole file each time.
void mutateEveryWord(const Bytes& raw, bool compress, const std::string& path) {
    // Besides zero and the signed and unsigned limits, these include 7, which is not a multiple of
    // the 8-byte alignment, and 0xFFFFFFF8, which wraps to 0 in 32 bits once the 8 bytes of a tag
    // are added.
    const std::uint32_t extremes[] = {0, 1, 7, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu};
    V5Builder b;
    int failures = 0, cases = 0;
    for (std::size_t at = 0; at + 4 <= raw.size(); at += 4) {
        for (std::uint32_t value : extremes) {
            // A fresh copy each time, so exactly one word differs from the intact element.
            Bytes mutated = raw;
            std::memcpy(mutated.data() + at, &value, 4);
            // The word is changed before compressing, so the stream stays valid and the bad value
            // is met only in the inflated data.
            writeFile(path, b.file({compress ? b.compressed(mutated) : mutated}));
            const Outcome o = readEverything(path, {"objectMap3D"});
            const std::string what = "word " + std::to_string(at) + " = " + std::to_string(value);
            expectBounded(o, path, what);
            // Counts a case once however many messages it gave. With 100 words there are 700
            // cases, and more than 233 of them must fail.
            failures += o.messages.empty() ? 0 : 1;
            ++cases;
        }
    }
    // Most mutations break the structure; those that only change a value read as values.
    EXPECT_GT(failures, cases / 3);
}

TEST_F(Hostile, ExtremeValuesInEveryDeclaredSize) {
    V5Builder b;
    const Bytes map = sampleVariables(b)[3];
    mutateEveryWord(map, false, dir_.file("extreme_v5.mat"));
    mutateEveryWord(map, true, dir_.file("extreme_v7.mat"));
}

TEST_F(Hostile, ExtremeSizesOfTopLevelElements) {
    V5Builder b;
    const Bytes map = b.compressed(sampleVariables(b)[3]);
    for (std::uint32_t size : {0u, 1u, 8u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        // 14 and 15 are the format's codes for a matrix and a compressed element. The bytes behind
        // the tag are always a compressed stream, so 14 also presents packed data as a plain
        // array.
        for (std::uint32_t type : {14u, 15u, 0u, 99u}) {
            Bytes element = map;
            // Overwrites the two halves of the 8-byte tag, type first and then size, and leaves
            // the body as it was.
            std::memcpy(element.data(), &type, 4);
            std::memcpy(element.data() + 4, &size, 4);
            const std::string path = dir_.file("top.mat");
            writeFile(path, b.file({element}));
            const Outcome o = readEverything(path, {"objectMap3D"});
            expectBounded(o, path,
                          "type " + std::to_string(type) + " size " + std::to_string(size));
            // No combination matches the body, so each one must give at least one message.
            EXPECT_FALSE(o.messages.empty());
        }
    }
}

TEST_F(Hostile, NestingDeeperThanAnyRealFile) {
    V5Builder b;
    // 100,000 cells inside each other: each level's header, then the next level, then a number.
    auto nestedCells = [&](int levels, const std::string& name) {
        // The headers are built once without contents and copied per level with a corrected size,
        // so even 100,000 levels need no recursion here. Only the outermost level carries the
        // name.
        const Bytes leaf = b.doubles("", {1, 1}, {1});
        const Bytes outer = b.cell(name, {1, 1}, {});
        const Bytes inner = b.cell("", {1, 1}, {});
        std::vector<std::uint32_t> sizes(levels);  // content size of each level, innermost last
        std::uint64_t below = leaf.size();
        // Works from the innermost level outwards, because each size includes everything below it.
        // The 8 bytes taken off are the level's own tag, which its size does not count. With
        // headers of 48 bytes and a leaf of 64, two levels give 40 + 64 = 104 inside and 40 + 112
        // = 152 outside.
        for (int level = levels - 1; level >= 0; --level) {
            const Bytes& header = level == 0 ? outer : inner;
            sizes[level] = static_cast<std::uint32_t>(header.size() - 8 + below);
            below = header.size() + below;
        }
        Bytes out;
        for (int level = 0; level < levels; ++level) {
            Bytes header = level == 0 ? outer : inner;
            const std::uint32_t size = sizes[level];
            // The size is the second word of the tag, after the type.
            std::memcpy(header.data() + 4, &size, 4);
            out.insert(out.end(), header.begin(), header.end());
        }
        out.insert(out.end(), leaf.begin(), leaf.end());
        return out;
    };
    const Bytes nested = nestedCells(100000, "deep");
    for (bool compressed : {false, true}) {
        const std::string path = dir_.file("deep.mat");
        writeFile(path, b.file({compressed ? b.compressed(nested) : nested}));
        const Outcome o = readEverything(path, {"deep"});
        expectBounded(o, path, "deep");
        ASSERT_EQ(o.reads[0].status, Status::failed);
        // The message must lead to the place by naming the variable and then the element at each
        // level.
        EXPECT_NE(o.reads[0].message.find("variable deep, cell element 0, cell element 0"),
                  std::string::npos);
        EXPECT_NE(o.reads[0].message.find("nests arrays more than 64 levels deep"),
                  std::string::npos)
            << o.reads[0].message;
    }
    // A real file nests a few levels: 60 still read.
    writeFile(dir_.file("shallow.mat"), b.file({nestedCells(60, "shallow")}));
    // Stays under the limit of 64, so the check for depth must not turn this file away.
    ReadResult shallow = readVariable(dir_.file("shallow.mat"), "shallow");
    EXPECT_EQ(shallow.status, Status::found) << shallow.message;
}

TEST_F(Hostile, ZipBombs) {
    V5Builder b;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const Bytes small = b.doubles("bomb", {1, 1}, {7});
    // Wraps a stream in a tag holding its true packed length, so the file is well formed on the
    // outside and a reader can step over it.
    auto compressedElement = [&](const Bytes& stream) {
        Bytes e;
        b.put32(e, B::miCOMPRESSED);
        b.put32(e, static_cast<std::uint32_t>(stream.size()));
        e.insert(e.end(), stream.begin(), stream.end());
        return e;
    };
    // Starts an inflated array with any declared size, whether or not the bytes that follow agree.
    auto tagged = [&](std::uint32_t size, const Bytes& rest) {
        Bytes t;
        b.put32(t, B::miMATRIX);
        b.put32(t, size);
        t.insert(t.end(), rest.begin(), rest.end());
        return t;
    };
    const Bytes hugeCell = b.matrix(B::mxCELL, 0, {0x7FFFFFFF, 1}, "bomb", {});
    // The tag is removed because tagged puts another in its place, declaring 1 GiB to match the
    // length of the stream.
    const Bytes cellHeader(hugeCell.begin() + 8, hugeCell.end());  // without its tag
    struct Case {
        const char* what;
        Bytes stream;
        const char* message;
        bool headerIntact;  // then a search for another variable steps over it
    };
    // In the last case 2^30 bytes are shared by 2^31 - 1 elements, about half a byte each, while a
    // single element already needs an 8-byte tag. The count can be refused from the header alone,
    // before anything is allocated for the elements.
    const Case cases[] = {
        // A small valid array, then 4 GiB of zeros in the same stream.
        {"trailing gigabytes", zeroBomb(small, 4 * kGiB),
         "holds more data than its header declares", true},
        // A header that declares more than any deflate stream of this size can inflate to.
        {"declared 4 GiB", zeroBomb(tagged(0xFFFFFFF0u, {}), 64 << 20), "compressed bytes can hold",
         false},
        // A cell array of 2^31 - 1 elements, consistent in size with the stream.
        {"2^31 cells", zeroBomb(tagged(1u << 30, cellHeader), kGiB), "cell elements cannot fit",
         true},
    };
    for (const Case& c : cases) {
        const std::string path = dir_.file("bomb.mat");
        // The small variable behind the bomb shows whether the reader can still get past it.
        writeFile(path, b.file({compressedElement(c.stream), b.doubles("after", {1, 1}, {3})}));
        const Outcome o = readEverything(path, {"bomb"});
        // The memory bound depends on the packed size on disk, so inflating gigabytes into memory
        // would break it.
        expectBounded(o, path, c.what);
        ASSERT_EQ(o.reads[0].status, Status::failed) << c.what;
        EXPECT_NE(o.reads[0].message.find(c.message), std::string::npos) << o.reads[0].message;
        // Looking for another variable skips the bomb by its size without inflating it.
        const auto start = std::chrono::steady_clock::now();
        ReadResult after = readVariable(path, "after");
        // When the declared size is itself impossible, the search for another variable fails at
        // that header as well.
        EXPECT_EQ(after.status, c.headerIntact ? Status::found : Status::failed) << after.message;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  0.1);
    }
}

// v7.3: single-byte changes and truncations of a small file written by libmatio. The HDF5
// library may fail in any way on these; each must still end in a result or one message.
TEST_F(Hostile, DamagedV73FilesEndInAMessageNotACrash) {
    const std::string intact = dir_.file("intact73.mat");
    {
        mat_t* mat = Mat_CreateVer(intact.c_str(), nullptr, MAT_FT_MAT73);
        std::size_t d1[2] = {1, 1}, d4[2] = {1, 4};
        double one = 1, four[4] = {1, 2, 3, 4};
        const char* text = "PMLCell";
        // Seven characters, the length of the text above, which is passed without its terminator.
        std::size_t dt[2] = {1, 7};
        std::vector<matvar_t*> cells;
        for (int i = 0; i < 3; ++i) {
            matvar_t* fields[3] = {
                Mat_VarCreate("type", MAT_C_CHAR, MAT_T_UTF8, 2, dt, (void*)text, 0),
                Mat_VarCreate("epsr", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d1, &one, 0), nullptr};
            cells.push_back(Mat_VarCreate(nullptr, MAT_C_STRUCT, MAT_T_STRUCT, 2, d1, fields, 0));
        }
        cells.push_back(nullptr);
        std::size_t dc[2] = {3, 1};
        matvar_t* map =
            Mat_VarCreate("objectMap3D", MAT_C_CELL, MAT_T_CELL, 2, dc, cells.data(), 0);
        matvar_t* source = Mat_VarCreate("source", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, d4, four, 0);
        Mat_VarWrite(mat, map, MAT_COMPRESSION_NONE);
        Mat_VarWrite(mat, source, MAT_COMPRESSION_NONE);
        Mat_VarFree(map);
        Mat_VarFree(source);
        // The file must be closed before its bytes are read back below, or part of it might not be
        // on disk yet.
        Mat_Close(mat);
    }
    std::FILE* f = std::fopen(intact.c_str(), "rb");
    Bytes whole(fileSize(intact));
    ASSERT_EQ(std::fread(whole.data(), 1, whole.size(), f), whole.size());
    std::fclose(f);
    // Shows that the undamaged file reads, so failures in the loop come from the damage.
    ASSERT_EQ(readVariable(intact, "objectMap3D").status, Status::found);

    // A fixed seed gives the same 300 damaged files on every run.
    std::mt19937 rng(73);
    int crashes = 0, messages = 0;
    const std::string path = dir_.file("damaged73.mat");
    for (int i = 0; i < 300; ++i) {
        Bytes damaged = whole;
        // Every fifth case is a truncation, 60 in all, and the other 240 change one byte. Both
        // leave the first 512 bytes alone, so the damage falls in the HDF5 part of the file.
        if (i % 5 == 0) {
            damaged.resize(520 + rng() % (whole.size() - 520));
        } else {
            // The new byte may happen to equal the old one or land where it does no harm, so a
            // case without a message is not an error.
            damaged[512 + rng() % (whole.size() - 512)] = static_cast<unsigned char>(rng());
        }
        writeFile(path, damaged);
        const Outcome o = readEverything(path, {"objectMap3D", "source"});
        // Twice the usual time is allowed, and expectBounded is not used, so memory is not checked
        // here.
        EXPECT_LT(o.seconds, 2 * kSecondsPerCase) << "case " << i;
        for (const std::string& m : o.messages) {
            EXPECT_NE(m.find(path), std::string::npos) << m;
            if (m.find("crashed") != std::string::npos) ++crashes;
        }
        messages += o.messages.empty() ? 0 : 1;
    }
    std::printf("damaged v7.3 files: %d of 300 gave a message, %d of them a crash inside HDF5\n",
                messages, crashes);
    // At least one case must be reported; otherwise the damage never reached anything the reader
    // looks at.
    EXPECT_GT(messages, 0);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(Hostile, V73ChildOutOfMemoryIsAMessage) {
    const std::string path = dir_.file("big73.mat");
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    // 4 x 2^20 doubles of 8 bytes make 32 MiB, more than the 24 MiB allowed below, so the values
    // alone cannot fit.
    std::vector<double> values(4 << 20, 1.0);  // 32 MiB
    std::size_t dims[2] = {values.size(), 1};
    matvar_t* v = Mat_VarCreate("big", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, values.data(), 0);
    Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE);
    Mat_VarFree(v);
    Mat_Close(mat);
    matreader::Hdf5File::setChildLimits(std::size_t{24} << 20, 30);
    ReadResult r = readVariable(path, "big");
    // The limits are shared by all readers, so they are raised again before the checks, and the
    // last read depends on that.
    matreader::Hdf5File::setChildLimits(std::size_t{4} << 30, 30);
    EXPECT_EQ(r.status, Status::failed);
    EXPECT_NE(r.message.find(path + " is damaged: variable big"), std::string::npos) << r.message;
    // The same file reads once the limit is raised, which proves that the failure came from the
    // limit and not from the file.
    EXPECT_EQ(readVariable(path, "big").status, Status::found);
}
#endif

}  // namespace
}  // namespace matreader_test
