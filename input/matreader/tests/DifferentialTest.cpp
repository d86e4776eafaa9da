// Every file of a corpus read by this reader and by libmatio: the same variables, kinds, classes,
// dimensions and values. The corpus holds MATLAB-written sample files shipped by Debian, files
// written by scipy and by Octave in each of their formats, and thousands of random variables
// written by libmatio in v5, v7 and v7.3.
#include <gtest/gtest.h>
#include <matio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "CompareArrays.hpp"
#include "MatioCorpus.hpp"
#include "MatioView.hpp"
#include "ReaderHelpers.hpp"
#include "support/V5Builder.hpp"

namespace matreader_test {
namespace {

using matreader::ArrayKind;
using matreader::MatArray;
using Status = matreader::MatFileReader::Status;
namespace fs = std::filesystem;

// MATLAB-written sample files that Debian ships with scipy and Octave.
const char* const kSampleFolders[] = {"/usr/lib/python3/dist-packages/scipy/io/matlab/tests/data",
                                      "/usr/share/octave/7.3.0/data"};

// Sample files damaged on purpose, with what this reader must say about them.
const std::map<std::string, std::string> kDamagedSamples = {
    {"corrupted_zlib_data.mat", "is damaged"},
    {"corrupted_zlib_checksum.mat", "compressed data is corrupt"},
    {"malformed1.mat", "is damaged"},
    {"bad_miuint32.mat", "is damaged"},
};

// Sample files whose variable names libmatio loses (names stored as UTF-8, dimensions stored as
// unsigned): this reader must read every variable it lists, with nothing to compare against.
const char* const kNamesLostByMatio[] = {"miuint32_for_miint32.mat", "miutf8_array_name.mat",
                                         "bad_miutf8_array_name.mat"};

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".mat") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Tally {
    int files = 0;
    int variables = 0;
    int walked = 0;
};

// Variables whose name libmatio loses, with the kind this reader must read each as; they take no
// part in the comparison. libmatio lists a string object without a name, or, when the name is
// stored in the small-element form, under its type system's name ("MCOS").
using LostByMatio = std::map<std::string, ArrayKind>;

// Reads one file both ways and reports every disagreement.
void compareFile(const std::string& path, Tally& tally, const LostByMatio& lost = {}) {
    SCOPED_TRACE(path);
    const std::string base = fs::path(path).filename().string();
    const MatioFile matio = listWithMatio(path);
    Opened ours = openFile(path);
    ++tally.files;
    if (const auto damaged = kDamagedSamples.find(base); damaged != kDamagedSamples.end()) {
        bool reported = !ours.reader;
        std::string messages = ours.message;
        std::vector<std::string> names;
        if (ours.reader && ours.reader->names(names) == Status::failed) {
            reported = true;
            messages += ours.reader->message();
        }
        for (const std::string& name : names) {
            MatArray a;
            if (ours.reader->read(name, a) == Status::failed) {
                reported = true;
                messages += ours.reader->message();
            }
        }
        EXPECT_TRUE(reported) << "a damaged sample read without complaint";
        EXPECT_NE(messages.find(damaged->second), std::string::npos) << messages;
        return;
    }
    if (!matio.opened || matio.version == MAT_FT_MAT4) {
        EXPECT_FALSE(ours.reader)
            << "libmatio cannot read it as v5 or v7.3, but this reader opened it";
        if (matio.version == MAT_FT_MAT4 && !ours.reader) {
            EXPECT_NE(ours.message.find("version 4"), std::string::npos) << ours.message;
        }
        return;
    }
    ASSERT_TRUE(ours.reader) << ours.message;
    std::vector<std::string> names;
    ASSERT_EQ(ours.reader->names(names), Status::found) << ours.reader->message();
    for (const auto& [name, kind] : lost) {
        const auto at = std::find(names.begin(), names.end(), name);
        ASSERT_NE(at, names.end()) << name << " is not listed";
        names.erase(at);
        MatArray a;
        ASSERT_EQ(ours.reader->read(name, a), Status::found) << ours.reader->message();
        EXPECT_EQ(a.kind, kind) << name;
    }
    std::vector<std::string> matioNames;
    for (const std::string& name : matio.names) {
        if (!name.empty()) matioNames.push_back(name);  // libmatio loses some names
    }
    if (!lost.empty()) {
        std::erase_if(matioNames, [&](const std::string& name) {
            if (std::find(names.begin(), names.end(), name) != names.end()) return false;
            MatArray misnamed;
            bool holes = false;
            return readWithMatio(path, name, misnamed, holes) && misnamed.kind == ArrayKind::opaque;
        });
    }
    std::sort(names.begin(), names.end());
    std::sort(matioNames.begin(), matioNames.end());
    if (std::find(std::begin(kNamesLostByMatio), std::end(kNamesLostByMatio), base) !=
        std::end(kNamesLostByMatio)) {
        EXPECT_FALSE(names.empty());
        for (const std::string& name : names) {
            MatArray a;
            EXPECT_EQ(ours.reader->read(name, a), Status::found) << ours.reader->message();
        }
        return;
    }
    EXPECT_EQ(names, matioNames);
    for (const std::string& name : matioNames) {
        SCOPED_TRACE(name);
        MatArray expected;
        bool holes = false;
        const bool found = readWithMatio(path, name, expected, holes);
        MatArray actual;
        const Status status = ours.reader->read(name, actual);
        if (!found) {
            // libmatio lists variables it then cannot read (function handles in v7.3, say).
            EXPECT_NE(status, Status::absent) << "listed by libmatio but not found here";
            continue;
        }
        ++tally.variables;
        ASSERT_EQ(status, Status::found) << ours.reader->message();
        if (holes) continue;  // libmatio lost parts of it; nothing to hold this reader to
        EXPECT_EQ(firstDifference(expected, actual), "");
        if (actual.kind == ArrayKind::cell) {
            // The walk hands over the same elements, one at a time.
            std::size_t next = 0;
            matreader::CellWalker walker{
                [](const MatArray&) { return true; },
                [&](std::size_t j, const MatArray& element) {
                    EXPECT_EQ(j, next);
                    EXPECT_EQ(firstDifference(expected.elements.at(next++), element), "");
                    return true;
                }};
            ASSERT_EQ(ours.reader->walkCell(name, walker), Status::found) << ours.reader->message();
            EXPECT_EQ(next, expected.elements.size());
            ++tally.walked;
        }
    }
    MatArray none;
    EXPECT_EQ(ours.reader->read("no_such_variable", none), Status::absent);
}

class Differential : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        const std::string scipy = std::string(PYTHON_WITH_SCIPY) +
                                  " " MATREADER_TEST_DIR "/make_scipy_corpus.py " + dir_->path();
        ASSERT_EQ(std::system(scipy.c_str()), 0) << scipy;
        if (std::system("command -v octave-cli >/dev/null") == 0) {
            const std::string octave = "octave-cli -q " MATREADER_TEST_DIR
                                       "/make_octave_corpus.m " +
                                       dir_->path() + " >/dev/null 2>&1";
            std::system(octave.c_str());  // Octave's exit status is unreliable; the files count
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static ScratchDir* dir_;
};
ScratchDir* Differential::dir_ = nullptr;

TEST_F(Differential, MatlabSampleFilesShippedByDebian) {
    Tally tally;
    for (const char* folder : kSampleFolders) {
        for (const std::string& path : filesIn(folder)) compareFile(path, tally);
    }
    if (tally.files == 0) GTEST_SKIP() << "no sample files installed";
    std::printf("sample files: %d files, %d variables, %d cell walks\n", tally.files,
                tally.variables, tally.walked);
}

TEST_F(Differential, ScipyAndOctaveWrittenFiles) {
    Tally tally;
    for (const std::string& path : filesIn(dir_->path())) compareFile(path, tally);
    EXPECT_GT(tally.files, 80);
    std::printf("scipy and Octave: %d files, %d variables, %d cell walks\n", tally.files,
                tally.variables, tally.walked);
}

TEST_F(Differential, StringsObjectsAndFunctionHandlesBeforeAndAfterTheOtherVariables) {
    // MATLAB writes these classes, scipy and libmatio do not: they are put into files those two
    // wrote, first and last, compressed in a v7 file. Every other variable must read as before.
    ScratchDir dir;
    std::vector<std::string> written = {dir_->file("scipy_fixed_v5.mat"),
                                        dir_->file("scipy_fixed_v7.mat")};
    for (bool compressed : {false, true}) {
        for (const std::string& path : writeMatioCorpus(dir.path(), 2, 77, compressed, false))
            written.push_back(path);
    }
    V5Builder b;
    const std::vector<Bytes> objects = {
        b.stringObject("note"),
        b.object("instance", "probeSet", {"count"}, {b.doubles("", {1, 1}, {3})}),
        b.functionHandle("handle", "sin")};
    Tally tally;
    for (const std::string& path : written) {
        std::ifstream in(path, std::ios::binary);
        const Bytes original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GT(original.size(), 128u) << path;
        const bool compressed = path.find("_v7") != std::string::npos;
        // libmatio never frees what it reads of an uncompressed function handle, which the
        // sanitizer run would report as a leak: function handles go into compressed files only.
        const std::size_t count = compressed ? objects.size() : objects.size() - 1;
        Bytes first = original, last = original;
        for (std::size_t i = 0; i < count; ++i) {
            const Bytes element = compressed ? b.compressed(objects[i]) : objects[i];
            first = b.inserted(first, 0, element);
            last.insert(last.end(), element.begin(), element.end());
        }
        const std::string stem = fs::path(path).stem().string();
        for (const auto& [where, bytes] : {std::pair{"first", first}, std::pair{"last", last}}) {
            const std::string variant = dir.file(stem + "_objects_" + where + ".mat");
            writeFile(variant, bytes);
            compareFile(variant, tally, {{"note", ArrayKind::opaque}});
        }
    }
    std::printf("with objects: %d files, %d variables, %d cell walks\n", tally.files,
                tally.variables, tally.walked);
}

TEST_F(Differential, RandomVariablesWrittenByLibmatio) {
    struct Format {
        const char* name;
        bool compressed, hdf5;
        int files;
    };
    for (const Format& f : {Format{"v5", false, false, 150}, Format{"v7", true, false, 150},
                            Format{"v7.3", false, true, 60}}) {
        ScratchDir dir;
        Tally tally;
        for (const std::string& path :
             writeMatioCorpus(dir.path(), f.files, 1234, f.compressed, f.hdf5)) {
            compareFile(path, tally);
        }
        std::printf("libmatio %s: %d files, %d variables, %d cell walks\n", f.name, tally.files,
                    tally.variables, tally.walked);
    }
}

}  // namespace
}  // namespace matreader_test
