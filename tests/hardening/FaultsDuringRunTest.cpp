// Faults of the machine rather than of the input: output files that cannot take the records, and
// too little memory to build the worlds. Each must end the run with one message on standard
// output and status 1, never by a signal and never as a run that seems to have finished.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/HardeningRun.hpp"
#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/SmallRun.hpp"

namespace {

using namespace testing_support;
using namespace hardening;
namespace fs = std::filesystem;

constexpr std::size_t kMB = std::size_t{1} << 20;

BoundedJob runIn(const TempDir& dir) {
    BoundedJob job;
    job.argv = {TAVREL_BINARY, "case.mat"};
    job.dir = dir.path();
    job.timeoutSeconds = 60.0;
    return job;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A full disk: each world's file in turn is /dev/full. With few steps the records fit the
// stream's buffer and the final flush fails; with many, a write during the run fails first.
TEST(WriteErrors, AFullDiskEndsTheRunWithTheWriteErrorNamingTheFile) {
    for (const char* file : {"layer.out", "wire.out", "antenna.out"}) {
        for (std::size_t steps : {4u, 2000u}) {
            SCOPED_TRACE(std::string(file) + ", " + std::to_string(steps) + " steps");
            TempDir dir;
            writeMatFile(dir.file("case.mat"), smallRun(1.0, steps));
            fs::create_symlink("/dev/full", dir.file(file));
            const BoundedRun run = runBounded(runIn(dir));
            ASSERT_EQ(run.captured.signal, 0);
            EXPECT_EQ(run.captured.exitCode, 1);
            EXPECT_TRUE(run.captured.out.ends_with("Error writing output file " +
                                                   std::string(file) +
                                                   ": No space left on device. Exiting...\n"))
                << run.captured.out.substr(run.captured.out.rfind("Starting"));
            EXPECT_EQ(countOf(run.captured.out, "Exiting..."), 1);
        }
    }
}

// A disk that fills during the run: past a file-size limit every write fails, and SIGXFSZ, at its
// default action here as from a shell, must not kill the run. The wire's file, with two probes,
// reaches the limit first and keeps whole steps: the part of a step that fitted is taken back.
TEST(WriteErrors, AFileThatStopsTakingRecordsEndsTheRun) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), smallRun(1.0, 2000));
    BoundedJob job = runIn(dir);
    job.fileSizeBytes = 20000;
    const BoundedRun run = runBounded(job);
    ASSERT_EQ(run.captured.signal, 0);
    EXPECT_EQ(run.captured.exitCode, 1);
    EXPECT_TRUE(run.captured.out.ends_with(
        "Starting the time loop...\nError writing output file wire.out: File too large. "
        "Exiting...\n"))
        << run.captured.out;
    EXPECT_LE(fs::file_size(dir.file("wire.out")), 20000u);
    EXPECT_EQ(fs::file_size(dir.file("wire.out")), 20000u / 96 * 96);
}

// A world whose cells need far more memory than its file holds: eight Lorentz cells of 50,000
// poles each, twelve arrays per cell, 38.4 MB in all, from a compressed file of a few kilobytes.
FixtureCase memoryHungryRun() {
    FixtureCase c = smallRun();
    const std::size_t poles = 50000;
    const FixtureCell cell =
        lorentzCell(static_cast<double>(poles), std::vector<double>(poles, 5e10),
                    std::vector<double>(poles, 3e10), std::vector<double>(poles, 1e9));
    c.antenna = FixtureMap::uniform(2, 2, 2, cell);
    return c;
}

// The program's run with an address-space limit; OpenMP keeps to one thread so that thread
// stacks do not count.
BoundedRun runWithLimit(const std::vector<std::string>& argv, const TempDir& dir,
                        std::size_t bytes) {
    BoundedJob job;
    job.argv = argv;
    job.dir = dir.path();
    job.env = {"OMP_NUM_THREADS=1"};
    job.addressSpaceBytes = bytes;
    return runBounded(job);
}

// The least limit, to within a megabyte, at which passes holds, between lo (which fails) and hi.
std::size_t leastPassingLimit(std::size_t lo, std::size_t hi,
                              const std::function<bool(std::size_t)>& passes) {
    while (hi - lo > kMB) {
        const std::size_t mid = lo + (hi - lo) / 2;
        (passes(mid) ? hi : lo) = mid;
    }
    return hi;
}

// Limits from a little above the least at which the program starts at all to the least at which
// the run completes: whichever allocation fails first (the reader's, the arena's, the cell array's,
// a Lorentz cell's pole arrays), the run ends with one message about memory. Where the cells
// themselves do not fit, the message names the world and the memory its cells need.
TEST(OutOfMemory, EveryLimitEndsWithOneMessageAboutMemory) {
    if (underAddressSanitizer()) GTEST_SKIP() << "the address sanitizer needs more address space";
    TempDir dir;
    writeMatFile(dir.file("case.mat"), memoryHungryRun(), MatFormat::V7Compressed);
    const std::vector<std::string> run = {TAVREL_BINARY, "case.mat"};
    const std::size_t gigabyte = 1024 * kMB;
    ASSERT_EQ(runWithLimit(run, dir, gigabyte).captured.exitCode, 0) << "the run needs over 1 GB";
    const std::size_t starts = leastPassingLimit(kMB, gigabyte, [&](std::size_t limit) {
        return runWithLimit({TAVREL_BINARY}, dir, limit).captured.exitCode == 0;
    });
    const std::size_t completes = leastPassingLimit(starts, gigabyte, [&](std::size_t limit) {
        return runWithLimit(run, dir, limit).captured.exitCode == 0;
    });
    ASSERT_GT(completes, starts + 40 * kMB) << "the cells should need about 38 MB more";
    // Just above the least limit, the C++ runtime has no memory left for an exception object and
    // ends the process itself; a run needs a little room above the loaded libraries.
    const std::size_t floor = starts + 2 * kMB;

    std::vector<BoundedJob> jobs;
    for (int i = 0; i < 24; ++i) {
        BoundedJob job;
        job.argv = run;
        job.dir = dir.path();
        job.env = {"OMP_NUM_THREADS=1"};
        job.addressSpaceBytes = floor + (completes - kMB - floor) * i / 23;
        jobs.push_back(job);
    }
    const std::regex cellsMessage(
        "Not enough memory to build the world of objectMap3D: its 2 x 2 x 2 cells need at least "
        "([0-9.]+) MB\\. Exiting\\.\\.\\.\n$");
    int cellsFailed = 0;
    for (const BoundedRun& r : runBounded(jobs, 8)) {
        const std::string& out = r.captured.out;
        std::string last = out.substr(0, out.size() - 1);
        last = last.substr(last.rfind('\n') + 1);
        SCOPED_TRACE(last);
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.captured.signal, 0) << r.captured.err;
        EXPECT_EQ(r.captured.exitCode, 1);
        EXPECT_EQ(countOf(out, "Exiting..."), 1) << out;
        EXPECT_TRUE(out.ends_with("Exiting...\n")) << out;
        EXPECT_NE(last.find("memory"), std::string::npos);
        EXPECT_EQ(out.find("Starting the time loop"), std::string::npos);
        std::smatch m;
        if (std::regex_search(out, m, cellsMessage) && std::stod(m[1]) >= 38.4) ++cellsFailed;
    }
    EXPECT_GT(cellsFailed, 0) << "no limit left the cells without memory";
}

// The figure of the memory line on standard error, in MB: "Memory: the run will take about
// 1,234 MB ...".
double memoryLineMegabytes(const std::string& err) {
    static const std::regex line("Memory: the run will take about ([0-9,]+) MB");
    std::smatch m;
    if (!std::regex_search(err, m, line)) return -1.0;
    std::string digits = m[1];
    std::erase(digits, ',');
    return std::stod(digits);
}

// A run that needs more memory than is left it ends once its worlds are read and its snapshot
// request checked, before any array is made: one message naming what it needs (the figure of the
// memory line) and what is available, status 1, no time loop, the probe files empty and no
// snapshot file; tavrel-check ends the same and creates nothing. The least address-space limit at
// which the run completes leaves room for the whole estimate, the program included, which the
// process holds in part already: half the estimate below it, the worlds are still read but the
// run no longer fits.
TEST(OutOfMemory, ARunThatCannotFitEndsBeforeItsArraysNamingBothFigures) {
    if (underAddressSanitizer()) GTEST_SKIP() << "the address sanitizer needs more address space";
    FixtureCase fixture = smallRun();
    fixture.extra.emplace_back("snapshots",
                               MatValue::structure({{"world", MatValue::str("antenna")},
                                                    {"components", MatValue::str("Ez")},
                                                    {"plane", MatValue::str("z")},
                                                    {"index", MatValue::scalar(1)},
                                                    {"every", MatValue::scalar(1)}}));
    TempDir probe;
    writeMatFile(probe.file("case.mat"), fixture);
    const std::vector<std::string> run = {TAVREL_BINARY, "case.mat"};
    const std::size_t gigabyte = 1024 * kMB;
    const BoundedRun whole = runWithLimit(run, probe, gigabyte);
    ASSERT_EQ(whole.captured.exitCode, 0) << whole.captured.out;
    const double needs = memoryLineMegabytes(whole.captured.err);
    ASSERT_GT(needs, 4.0) << whole.captured.err;
    const std::size_t completes = leastPassingLimit(kMB, gigabyte, [&](std::size_t limit) {
        return runWithLimit(run, probe, limit).captured.exitCode == 0;
    });
    const std::size_t limit = completes - static_cast<std::size_t>(needs * 1e6 / 2);

    const std::regex refusal(
        "The run needs about ([0-9,]+) MB of memory, [0-9,]+ MB of it for the [a-zA-Z ]+, and "
        "([0-9,]+) MB are available\\. Exiting\\.\\.\\.\n$");
    for (const char* program : {TAVREL_BINARY, TAVREL_CHECK_BINARY}) {
        SCOPED_TRACE(program);
        TempDir dir;
        writeMatFile(dir.file("case.mat"), fixture);
        const BoundedRun r = runWithLimit({program, "case.mat"}, dir, limit);
        const std::string& out = r.captured.out;
        ASSERT_EQ(r.captured.signal, 0) << r.captured.err;
        EXPECT_EQ(r.captured.exitCode, 1);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, refusal)) << out;
        std::string needed = m[1], available = m[2];
        std::erase(needed, ','), std::erase(available, ',');
        EXPECT_EQ(std::stod(needed), needs);
        EXPECT_LT(std::stod(available), needs);
        EXPECT_EQ(countOf(out, "Exiting..."), 1) << out;
        EXPECT_EQ(out.find("Starting the time loop"), std::string::npos);
        for (const char* file : {"layer.out", "wire.out", "antenna.out"})
            if (program == std::string(TAVREL_BINARY))
                EXPECT_EQ(fs::file_size(dir.file(file)), 0u) << file;
            else
                EXPECT_FALSE(fs::exists(dir.file(file))) << file;
        EXPECT_FALSE(fs::exists(dir.file("snapshots.h5")));
        EXPECT_FALSE(fs::exists(dir.file("snapshots.xdmf")));
    }
}

}  // namespace
