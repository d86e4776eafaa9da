// The complete program on small files: command line, standard output of a run, the step count,
// progress lines and the probe files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/V5Layout.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The smallest worlds that align: a 12 x 12 layer and wire around a 6 x 6 x 6 antenna, all vacuum
// without PML, with probes in every world.
FixtureCase smallRun(std::size_t samples) {
    FixtureCase c;
    c.delX = c.delY = c.delZ = 1e-3;
    c.delT = 1.9e-12;
    c.source.assign(samples, 0.0);
    for (std::size_t i = 0; i < samples; ++i) c.source[i] = (i % 7 == 3) ? 1.0 : 0.0;
    c.layer = FixtureMap::uniform(12, 1, 12, dielectricCell(1.0));
    c.wire = FixtureMap::uniform(12, 1, 12, dielectricCell(1.0));
    c.antenna = FixtureMap::uniform(6, 6, 6, dielectricCell(1.0));
    c.antenna->at(3, 3, 3) = dielectricCell(4.0);
    c.layerProbes = FixtureProbes{{6, 0, 6}};
    c.wireProbes = FixtureProbes{{6, 0, 6}, {1, 0, 1}};
    c.antennaProbes = FixtureProbes{{3, 3, 3}, {1, 1, 1}, {3, 2, 4}};
    return c;
}

Captured runTavrel(const TempDir& dir, std::vector<std::string> args = {"case.mat"},
                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(TAVREL_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, dir.path());
}

std::string worldReading(const std::string& map, std::size_t samples, const std::string& size,
                         const std::string& pmls, int probes) {
    return "Reading file case.mat...\n\n"
           "delX = 0.001 \ndelY = 0.001 \ndelZ = 0.001 \ndelT = 1.9e-12 \n"
           "Source is of length " +
           std::to_string(samples) + " \n" + map + " is of size " + size + "\nDone.\n" +
           "Number of PMLs in x-y-z: " + pmls + "\n" + "Reading file case.mat...\n\n" +
           "There are " + std::to_string(probes) + " output cells in " + map + "_outputIndices.\n";
}

TEST(Run, WrongArgumentCountPrintsTheUsageLineAndCreatesNothing) {
    const std::string usage =
        "Usage: tavrel <matfile> where <matfile> is the name of the MAT-file that has the "
        "simulation parameters.\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"case.mat", "extra"}}) {
        TempDir dir;
        writeMatFile(dir.file("case.mat"), smallRun(3));
        const Captured r = runTavrel(dir, args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, usage);
        EXPECT_FALSE(fs::exists(dir.file("layer.out")));
        EXPECT_FALSE(fs::exists(dir.file("wire.out")));
        EXPECT_FALSE(fs::exists(dir.file("antenna.out")));
    }
}

TEST(Run, NormalRunPrintsEveryWorldsLinesInOrderAndWritesAllRecords) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), smallRun(5));
    const Captured r = runTavrel(dir);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, worldReading("objectMap2DLayer", 5, "12 1 12  = 144", "0 0 0", 1) +
                         "TE = 1 \nAdding periodic boundary bricks for World2D.\n" +
                         worldReading("objectMap2DWire", 5, "12 1 12  = 144", "0 0 0", 2) +
                         "TE = 1 \nAdding boundary bricks for World2D.\n" +
                         worldReading("objectMap3D", 5, "6 6 6  = 216", "0 0 0", 3) +
                         "Adding boundary bricks for World3D.\n"
                         "Starting the time loop...\n");
    EXPECT_EQ(fs::file_size(dir.file("layer.out")), 48u * 1 * 5);
    EXPECT_EQ(fs::file_size(dir.file("wire.out")), 48u * 2 * 5);
    EXPECT_EQ(fs::file_size(dir.file("antenna.out")), 48u * 3 * 5);
    // The timing summary goes to standard error, with the steps and the cells of all three worlds.
    EXPECT_NE(r.err.find("Timing: worlds built in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" s; 5 time steps of 504 cells in "), std::string::npos) << r.err;
}

// Standard output closed or unwritable: the probe files stay exactly those of a normal run, and a
// log that could not be written ends the run with status 1 and the reason on standard error. The
// closed stream is the case where the first file opened would otherwise take descriptor 1.
TEST(Run, AnUnusableStandardOutputNeitherCorruptsAProbeFileNorPassesForSuccess) {
    TempDir reference;
    writeMatFile(reference.file("case.mat"), smallRun(5));
    ASSERT_EQ(runTavrel(reference).exitCode, 0);
    struct Case {
        const char* redirection;
        int exitCode;
        const char* stderrHolds;
    };
    for (const Case& c : {Case{"exec >&-", 0, ""},
                          Case{"exec >/dev/full", 1, "standard output: No space left on device"},
                          Case{"exec >&- 2>&-", 0, ""}}) {
        SCOPED_TRACE(c.redirection);
        TempDir dir;
        writeMatFile(dir.file("case.mat"), smallRun(5));
        const std::string script = std::string(c.redirection) + "; exec \"$0\" case.mat";
        const Captured r = runProgram({"/bin/sh", "-c", script, TAVREL_BINARY}, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.stderrHolds), std::string::npos) << r.err;
        for (const char* name : {"layer.out", "wire.out", "antenna.out"})
            EXPECT_EQ(readFile(dir.file(name)), readFile(reference.file(name))) << name;
    }
}

TEST(Run, SourceLengthSetsTheStepsAndTheProgressLines) {
    struct Case {
        std::size_t samples;
        std::vector<int> progressSteps;
    };
    for (const Case& c :
         {Case{0, {}}, Case{999, {}}, Case{2500, {1000, 2000}}, Case{2000, {1000, 2000}}}) {
        TempDir dir;
        writeMatFile(dir.file("case.mat"), smallRun(c.samples));
        const Captured r = runTavrel(dir);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string start = "Starting the time loop...\n";
        const std::size_t at = r.out.find(start);
        ASSERT_NE(at, std::string::npos);
        std::string progress = r.out.substr(at + start.size());
        const std::regex line(
            "Time Step: (\\d+)/(\\d+) \\*\\* Elapsed Time: \\d+\\.\\d\\d mins \\*\\* Remaining "
            "Time: -?\\d+\\.\\d\\d mins \\*\\* Total time: \\d+\\.\\d\\d mins\n");
        std::vector<int> steps;
        std::smatch m;
        while (std::regex_search(progress, m, line, std::regex_constants::match_continuous)) {
            steps.push_back(std::stoi(m[1]));
            EXPECT_EQ(std::stoul(m[2]), c.samples);
            progress = m.suffix();
        }
        EXPECT_EQ(progress, "") << "samples " << c.samples;
        EXPECT_EQ(steps, c.progressSteps) << "samples " << c.samples;
        EXPECT_EQ(fs::file_size(dir.file("antenna.out")), 48u * 3 * c.samples);
        EXPECT_EQ(fs::file_size(dir.file("layer.out")), 48u * 1 * c.samples);
    }
}

TEST(Run, AStringVariableStoredBeforeTheOthersChangesNothing) {
    // MATLAB stores a string ("..." in MATLAB) as an opaque object without dimensions; a case
    // that holds one the program does not read runs as the same case without it.
    for (MatFormat format : {MatFormat::V5, MatFormat::V7Compressed}) {
        SCOPED_TRACE(format == MatFormat::V5 ? "v5" : "v7");
        TempDir plain, withString;
        writeMatFile(plain.file("case.mat"), smallRun(5), format);
        const std::string bytes = hardening::withInserted(readFile(plain.file("case.mat")), 0,
                                                          hardening::stringVariable("note"),
                                                          format == MatFormat::V7Compressed);
        std::ofstream(withString.file("case.mat"), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const Captured expected = runTavrel(plain);
        ASSERT_EQ(expected.exitCode, 0) << expected.out;
        const Captured r = runTavrel(withString);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, expected.out);
        for (const char* name : {"layer.out", "wire.out", "antenna.out"}) {
            EXPECT_EQ(readFile(withString.file(name)), readFile(plain.file(name))) << name;
        }
    }
}

// Each world gets a PML of `thickness` cells on the axes marked, graded like a real one.
void linePML(FixtureMap& map, std::int32_t thickness, bool x, bool y, bool z) {
    auto depth = [thickness](std::int32_t i, std::int32_t n) {
        return i < thickness ? thickness - i : i >= n - thickness ? i - (n - thickness - 1) : 0;
    };
    auto sigma = [thickness](std::int32_t d) {
        const double r = static_cast<double>(d) / thickness;
        return 8.5 * r * r * r;
    };
    for (std::int32_t k = 0; k < map.nz; ++k)
        for (std::int32_t j = 0; j < map.ny; ++j)
            for (std::int32_t i = 0; i < map.nx; ++i) {
                const std::int32_t dx = x ? depth(i, map.nx) : 0, dy = y ? depth(j, map.ny) : 0,
                                   dz = z ? depth(k, map.nz) : 0;
                if (dx || dy || dz)
                    map.at(i, j, k) = pmlCell(sigma(dx), sigma(dy), sigma(dz), 1.0, 1.0, 1.0, 1.0);
            }
}

TEST(Run, ProbeFilesAreTheSameWithPlainSweepsAndAnyThreadCount) {
    FixtureCase c = smallRun(120);
    // A 64^3 antenna is large enough for the sweeps to use every core; each world has its PML.
    const std::int32_t n = 64, pml = 4;
    c.layer = FixtureMap::uniform(n - 2 * pml + 12, 1, n + 24, dielectricCell(1.0));
    c.wire = FixtureMap::uniform(n + 8, 1, n + 8, dielectricCell(1.0));
    c.antenna = FixtureMap::uniform(n, n, n, dielectricCell(1.0));
    linePML(*c.layer, pml, false, false, true);
    linePML(*c.wire, pml, true, false, true);
    linePML(*c.antenna, pml, true, true, true);
    for (std::int32_t z = 25; z < 35; ++z)
        for (std::int32_t x = 22; x < 32; ++x) {
            c.antenna->at(x, 32, z) = dielectricCell(3.0);
            c.antenna->at(x + 10, 33, z) = lorentzCell(1, {5e10}, {3e10}, {1e9});
        }
    // Probes in a dielectric, a Lorentz, a vacuum and a PML cell.
    c.antennaProbes = FixtureProbes{{27, 32, 30}, {37, 33, 30}, {32, 8, 32}, {32, 2, 32}};
    // Near the layer's source row, at both ends of its joined x faces; in the wire, in its box,
    // and at its corner.
    c.layerProbes = FixtureProbes{{0, 0, 80}, {67, 0, 79}, {30, 0, 70}};
    c.wireProbes = FixtureProbes{{36, 0, 36}, {1, 0, 1}};
    c.TE = -1.0;  // TM, so the other half of every coupling table is walked too
    TempDir dir;
    writeMatFile(dir.file("case.mat"), c);

    std::vector<std::string> reference;
    std::string referenceLog;
    const std::vector<std::vector<std::string>> settings = {
        {"TAVREL_PLAIN_SWEEPS=1", "OMP_NUM_THREADS=1"},
        {"TAVREL_OBJECT_SWEEPS=1", "OMP_NUM_THREADS=3"},
        {"OMP_NUM_THREADS=1"},
        {"OMP_NUM_THREADS=2"},
        // The antenna's cells made and compiled 7 planes at a time, so that chunks end inside
        // the PML, the Lorentz block and the TF/SF box, and the last is shorter.
        {"TAVREL_CHUNK_PLANES=7", "OMP_NUM_THREADS=2"},
        // Threads bound to cores compute what unbound ones do.
        {"OMP_PROC_BIND=close", "OMP_PLACES=cores", "OMP_NUM_THREADS=2"},
        {"OMP_NUM_THREADS=3"},
        {"OMP_NUM_THREADS=8"},
        {"OMP_NUM_THREADS=" + std::to_string(std::thread::hardware_concurrency())}};
    for (const auto& env : settings) {
        const Captured r = runTavrel(dir, {"case.mat"}, env);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        std::vector<std::string> files;
        for (const char* name : {"layer.out", "wire.out", "antenna.out"})
            files.push_back(readFile(dir.file(name)));
        ASSERT_EQ(files[2].size(), 48u * 4 * 120);
        for (const std::string& f : files)
            ASSERT_NE(f.find_first_not_of('\0'), std::string::npos) << "the wave never came";
        if (reference.empty()) {
            reference = files;
            referenceLog = r.out;
        } else {
            EXPECT_TRUE(files == reference) << env.back();
            EXPECT_EQ(r.out, referenceLog) << env.back();
        }
    }
}

}  // namespace
