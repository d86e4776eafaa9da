// Runs that end early, against one uninterrupted run of the same case: a stop signal (SIGINT,
// SIGTERM, SIGHUP) ends the run after a whole step, with one line on standard error and status
// 128 + the signal; a second one ends it at once; SIGKILL at any moment, and a standard output
// closed under it (`tavrel case.mat | head -n N`), leave probe files that hold whole steps, the
// same bytes as the uninterrupted run's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "snapshots/SnapshotFile.hpp"
#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/SmallRun.hpp"
#include "support/WatchedRun.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Long enough that a signal sent once a progress line is read reaches the loop long before its
// end, on a loaded machine too: about 40 microseconds a step here, under a second in all.
constexpr std::size_t kSteps = 20000;

struct ProbeFile {
    const char* name;
    std::size_t stepBytes;  // 48 bytes per probe
};
constexpr ProbeFile kProbeFiles[] = {{"layer.out", 48}, {"wire.out", 96}, {"antenna.out", 48}};

// The hardening case with a slow step: the layer's Lorentz cell has 2000 poles (together as
// strong as the one pole of the small case, so the fields stay finite).
FixtureCase slowCase() {
    FixtureCase c = hardening::smallRun(1.0, kSteps);
    const std::size_t poles = 2000;
    c.layer->at(7, 0, 0) = lorentzCell(
        static_cast<double>(poles), std::vector<double>(poles, 5e10 / std::sqrt(2000.0)),
        std::vector<double>(poles, 3e10), std::vector<double>(poles, 1e9));
    return c;
}

// Standard error without the line on the run's memory that every run prints before its loop.
std::string withoutMemoryLine(std::string err) {
    const std::size_t at = err.find("Memory: the run will take about ");
    if (at != std::string::npos && (at == 0 || err[at - 1] == '\n'))
        err.erase(at, err.find('\n', at) + 1 - at);
    return err;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::vector<std::string> kEnv = {"OMP_NUM_THREADS=2"};

// The case written once and its uninterrupted run, shared by the tests of this file.
class Interruption : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        reference_ = new TempDir;
        writeMatFile(reference_->file("case.mat"), slowCase());
        const auto start = std::chrono::steady_clock::now();
        WatchedRun run({TAVREL_BINARY, "case.mat"}, reference_->path(), kEnv);
        const Captured whole = run.finish();
        runSeconds_ =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
        for (const ProbeFile& f : kProbeFiles) {
            records_.push_back(readFile(reference_->file(f.name)));
            ASSERT_EQ(records_.back().size(), f.stepBytes * kSteps) << f.name;
        }
    }
    static void TearDownTestSuite() {
        delete reference_;
        records_.clear();
    }

    // A fresh folder holding the case.
    static std::unique_ptr<TempDir> caseFolder() {
        auto dir = std::make_unique<TempDir>();
        fs::copy_file(reference_->file("case.mat"), dir->file("case.mat"));
        return dir;
    }

    // Every probe file in dir holds whole steps, the same bytes as the uninterrupted run's first
    // ones; returns the whole steps of each file (-1 for a file that does not exist). killed: the
    // process was killed, which the kernel lets cut a write between two pages of the file, so a
    // file may also end with part of a step at a multiple of 4096 bytes.
    static std::vector<long> checkPrefixes(const TempDir& dir, bool killed = false) {
        std::vector<long> steps;
        for (std::size_t i = 0; i < std::size(kProbeFiles); ++i) {
            const ProbeFile& f = kProbeFiles[i];
            if (!fs::exists(dir.file(f.name))) {
                steps.push_back(-1);
                continue;
            }
            const std::string bytes = readFile(dir.file(f.name));
            if (!killed || bytes.size() % 4096 != 0) {
                EXPECT_EQ(bytes.size() % f.stepBytes, 0u) << f.name << " ends inside a step";
            }
            EXPECT_EQ(bytes, records_[i].substr(0, bytes.size())) << f.name;
            steps.push_back(static_cast<long>(bytes.size() / f.stepBytes));
        }
        return steps;
    }

    static TempDir* reference_;
    static std::vector<std::string> records_;  // the uninterrupted run's files
    static double runSeconds_;                 // how long it took
};
double Interruption::runSeconds_ = 0.0;

TempDir* Interruption::reference_ = nullptr;
std::vector<std::string> Interruption::records_;

// Each stop signal, sent once the log shows step 1000 or 2000: the run ends after a whole step k
// at or past it, every file holds steps 1 to k, and the line names the signal and k.
TEST_F(Interruption, AStopSignalEndsTheRunAfterAWholeStep) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const int progress : {1, 2}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + " after progress line " +
                         std::to_string(progress));
            const auto dir = caseFolder();
            WatchedRun run({TAVREL_BINARY, "case.mat"}, dir->path(), kEnv);
            ASSERT_TRUE(run.waitForLines("Time Step: ", progress));
            run.signal(signal);
            Captured c = run.finish();
            c.err = withoutMemoryLine(c.err);
            ASSERT_EQ(c.signal, 0) << c.err;
            EXPECT_EQ(c.exitCode, 128 + signal);
            const std::string name = signal == SIGINT    ? "SIGINT"
                                     : signal == SIGTERM ? "SIGTERM"
                                                         : "SIGHUP";
            const std::string start = "tavrel: stopped by " + name + " after time step ";
            ASSERT_TRUE(c.err.starts_with(start)) << c.err;
            const long step = std::stol(c.err.substr(start.size()));
            EXPECT_EQ(c.err, start + std::to_string(step) +
                                 " of 20000: layer.out, wire.out and antenna.out hold the records "
                                 "of steps 1 to " +
                                 std::to_string(step) + ". Exiting...\n");
            EXPECT_GE(step, 1000L * progress);
            EXPECT_LT(step, static_cast<long>(kSteps));
            EXPECT_EQ(checkPrefixes(*dir), (std::vector<long>{step, step, step}));
            // The log ends with the progress lines up to step k.
            const std::size_t last = c.out.rfind('\n', c.out.size() - 2) + 1;
            EXPECT_TRUE(c.out.compare(last, 11, "Time Step: ") == 0) << c.out.substr(last);
            EXPECT_EQ(c.out.find("Time Step: " + std::to_string((step / 1000 + 1) * 1000)),
                      std::string::npos);
        }
    }
}

// With a snapshot series the snapshot file is closed at the stop: it opens, and its frames up to
// step k are the uninterrupted run's, bit for bit; the line counts them.
TEST_F(Interruption, AStopSignalClosesTheSnapshotFileWithItsFramesUpToTheStep) {
    FixtureCase c = slowCase();
    c.extra.emplace_back("snapshots",
                         MatValue::structArray({1, 1}, {{{"world", MatValue::str("layer")},
                                                         {"components", MatValue::str("Ey Hx")},
                                                         {"every", MatValue::scalar(500)},
                                                         {"name", MatValue::str("all")}}}));
    TempDir whole, cut;
    writeMatFile(whole.file("case.mat"), c);
    fs::copy_file(whole.file("case.mat"), cut.file("case.mat"));
    ASSERT_EQ(WatchedRun({TAVREL_BINARY, "case.mat"}, whole.path(), kEnv).finish().exitCode, 0);
    WatchedRun run({TAVREL_BINARY, "case.mat"}, cut.path(), kEnv);
    ASSERT_TRUE(run.waitForLines("Time Step: "));
    run.signal(SIGTERM);
    const Captured stopped = run.finish();
    ASSERT_EQ(stopped.exitCode, 128 + SIGTERM) << stopped.err;
    const std::string start = "tavrel: stopped by SIGTERM after time step ";
    const std::size_t at = stopped.err.find(start);
    ASSERT_NE(at, std::string::npos) << stopped.err;
    const long step = std::stol(stopped.err.substr(at + start.size()));
    const long frames = step / 500;
    EXPECT_TRUE(stopped.err.ends_with("steps 1 to " + std::to_string(step) + ", snapshots.h5 its " +
                                      std::to_string(frames) + " frames up to step " +
                                      std::to_string(frames * 500) + ". Exiting...\n"))
        << stopped.err;
    snapshot_test::SnapshotFile a(whole.file("snapshots.h5")), b(cut.file("snapshots.h5"));
    for (const char* k : {"/all/Ey", "/all/Hx"}) {
        const std::vector<double> all = a.doubles(k), some = b.doubles(k);
        const std::size_t written = static_cast<std::size_t>(frames) * 64;  // 8 x 1 x 8 cells
        ASSERT_GE(some.size(), written) << k;
        EXPECT_TRUE(std::equal(all.begin(), all.begin() + written, some.begin())) << k;
        EXPECT_TRUE(std::any_of(some.begin(), some.begin() + written, [](double v) {
            return v != 0.0;
        })) << k;
    }
}

// A second stop signal ends the process at once, by the signal: both arrive together while the
// process is stopped, so the second meets the first's stop still to come.
TEST_F(Interruption, ASecondSignalEndsTheRunAtOnce) {
    const auto dir = caseFolder();
    WatchedRun run({TAVREL_BINARY, "case.mat"}, dir->path(), kEnv);
    ASSERT_TRUE(run.waitForLines("Time Step: "));
    run.signal(SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid(), &status, WUNTRACED), run.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    run.signal(SIGINT);
    run.signal(SIGTERM);
    run.signal(SIGCONT);
    const Captured c = run.finish();
    EXPECT_EQ(c.exitCode, -1);
    EXPECT_TRUE(c.signal == SIGINT || c.signal == SIGTERM) << c.signal;
    EXPECT_EQ(c.err.find("stopped by"), std::string::npos) << c.err;
    checkPrefixes(*dir, true);
}

// SIGKILL at 20 random moments in the first half of an uninterrupted run's time, most of them in
// the loop: whatever the files hold are whole steps of the uninterrupted run (the three files may
// differ by the step being written; a kill inside a write may leave its first page's part).
TEST_F(Interruption, SigkillLeavesWholeStepsOfTheRun) {
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> delayMicroseconds(0, static_cast<int>(runSeconds_ * 5e5));
    // On a machine whose load changes, a run may end before its kill: its files are whole too,
    // but most of the runs must have been killed for the test to say anything.
    int finished = 0;
    for (int round = 0; round < 5; ++round) {
        // Four at a time, each killed after its own delay.
        int delays[4];
        std::vector<std::unique_ptr<TempDir>> dirs;
        std::vector<std::unique_ptr<WatchedRun>> runs;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 4; ++i) {
            delays[i] = delayMicroseconds(random);
            dirs.push_back(caseFolder());
            runs.push_back(std::make_unique<WatchedRun>(
                std::vector<std::string>{TAVREL_BINARY, "case.mat"}, dirs.back()->path(), kEnv));
        }
        int order[4] = {0, 1, 2, 3};
        std::sort(order, order + 4, [&](int a, int b) { return delays[a] < delays[b]; });
        for (const int i : order) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(delays[i]));
            runs[i]->signal(SIGKILL);
        }
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("killed after " + std::to_string(delays[i]) + " us");
            const Captured c = runs[i]->finish();
            if (c.signal == 0 && c.exitCode == 0)
                ++finished;
            else
                EXPECT_EQ(c.signal, SIGKILL) << c.err;
            long most = 0, least = static_cast<long>(kSteps);
            for (const long s : checkPrefixes(*dirs[i], true)) {
                most = std::max(most, s);
                least = std::min(least, std::max(s, 0L));
            }
            EXPECT_LE(most - least, 1);
        }
    }
    EXPECT_LE(finished, 5) << "of 20 runs ended before their kill";
}

// `tavrel case.mat | head -n 3`: the log stops with one line on standard error, the run goes on
// to its end with complete files, and the status says the log was lost.
TEST_F(Interruption, AClosedStandardOutputStopsTheLogButNotTheRun) {
    const auto dir = caseFolder();
    WatchedRun run({TAVREL_BINARY, "case.mat"}, dir->path(), kEnv);
    ASSERT_TRUE(run.closeOutputAfter(3));
    Captured c = run.finish();
    c.err = withoutMemoryLine(c.err);
    ASSERT_EQ(c.signal, 0) << c.err;
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_TRUE(c.err.starts_with(
        "tavrel: the log could not be written to standard output: Broken pipe.\nTiming: "))
        << c.err;
    EXPECT_EQ(c.err.find("the log", 10), std::string::npos) << c.err;
    const long all = static_cast<long>(kSteps);
    EXPECT_EQ(checkPrefixes(*dir), (std::vector<long>{all, all, all}));  // complete files
}

}  // namespace
