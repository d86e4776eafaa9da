// A resumed run's snapshots, with the run's own SnapshotRun on worlds built from a case: the file
// of an earlier run (killed, or stopped and closed) reopened, its series cut back to the step the
// run resumes after and written on from there, ending as the uninterrupted run's file; files that
// are not the request's, one message each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "SnapshotCase.hpp"
#include "SnapshotFile.hpp"
#include "cells/Cell.hpp"
#include "driver/RunWorlds.hpp"
#include "snapshots/SnapshotRun.hpp"

namespace {

using namespace snapshot_test;
namespace fs = std::filesystem;
using V = MatValue;

constexpr std::int64_t kSteps = 30;

// Two series of different steps, one starting late and stopping early.
FixtureCase resumeCase() {
    return withSnapshots(planeWaveCase(kSteps), {{{"world", V::str("antenna")},
                                                  {"components", V::str("Ex Hz")},
                                                  {"every", V::scalar(2)},
                                                  {"name", V::str("box")}},
                                                 {{"world", V::str("layer")},
                                                  {"components", V::str("Ey")},
                                                  {"plane", V::str("z")},
                                                  {"index", V::scalar(5)},
                                                  {"every", V::scalar(3)},
                                                  {"start", V::scalar(4)},
                                                  {"stop", V::scalar(25)},
                                                  {"name", V::str("row")}}});
}

// Every field of every cell of the three worlds after a step: a value that tells the step, the
// cell and the component apart, exact in a double.
void setFields(const RunWorlds& w, std::int64_t step) {
    const World3D* worlds[] = {w.layer, w.wire, w.antenna};
    for (const World3D* world : worlds) {
        for (std::int32_t j = 0; j < world->cellCount(); ++j) {
            Cell& c = *world->cellAtIndex(static_cast<std::size_t>(j));
            const double base = static_cast<double>(step) * 1e6 + j * 8.0;
            c.Ex = base + 1, c.Ey = base + 2, c.Ez = base + 3;
            c.Hx = base + 4, c.Hy = base + 5, c.Hz = base + 6;
        }
    }
}

void stepRun(const RunWorlds& w, SnapshotRun& run, std::int64_t from, std::int64_t to) {
    for (std::int64_t step = from + 1; step <= to; ++step) {
        setFields(w, step);
        run.afterStep(step);
    }
}

using Body = std::function<void(const RunWorlds&, const SnapshotWorlds&, SnapshotRequest&)>;

// The worlds and the request of case.mat in dir, built in a child as a run builds them.
Captured inChild(const TempDir& dir, const Body& body) {
    return runInChild([&] {
        if (chdir(dir.path().c_str()) != 0) std::_Exit(127);
        // The fields are set on the cell objects, so the antenna keeps its objects instead of
        // being made in chunks for the array engine.
        setenv("TAVREL_OBJECT_SWEEPS", "1", 1);
        const RunWorlds w = buildAndAlignWorlds("case.mat", OutputFileMode::create);
        const SnapshotWorlds worlds{{w.layer, w.wire, w.antenna}};
        SnapshotRequest request = readSnapshotRequest("case.mat", worlds);
        body(w, worlds, request);
    });
}

// A run to step `to`, then closed (a stop between steps) or left as a kill leaves it.
Captured runTo(const TempDir& dir, std::int64_t to, bool killed) {
    return inChild(dir, [&](const RunWorlds& w, const SnapshotWorlds& worlds, SnapshotRequest& r) {
        SnapshotRun run(r, worlds, {});
        stepRun(w, run, 0, to);
        if (killed) std::_Exit(0);  // no close, no handler at exit
        run.finish();
    });
}

// The run resumed after step k to the end (or killed at once); prints the frames kept on
// standard error.
Captured resume(const TempDir& dir, std::int64_t k,
                const std::function<void(SnapshotRequest&)>& change = {}, bool killed = false) {
    return inChild(dir, [&](const RunWorlds& w, const SnapshotWorlds& worlds, SnapshotRequest& r) {
        if (change) change(r);
        SnapshotRun run(r, worlds, {}, k);
        for (const std::int64_t n : run.framesWritten())
            std::fprintf(stderr, "kept %lld\n", static_cast<long long>(n));
        if (killed) std::_Exit(0);
        stepRun(w, run, k, kSteps);
        run.finish();
    });
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The frames the index lists (each at its time), over all its series.
std::size_t gridsIn(const std::string& path) {
    const std::string index = readText(path);
    std::size_t grids = 0;
    for (std::size_t at = index.find("<Time "); at != std::string::npos;
         at = index.find("<Time ", at + 1))
        ++grids;
    return grids;
}

void expectSameFiles(const TempDir& a, const TempDir& b) {
    SnapshotFile x(a.file("snapshots.h5")), y(b.file("snapshots.h5"));
    ASSERT_EQ(x.groups(), y.groups());
    for (const std::string& g : x.groups()) {
        for (const char* d : {"Ex", "Hz", "Ey", "time", "x", "y", "z"}) {
            const std::string path = "/" + g + "/" + d;
            ASSERT_EQ(x.has(path), y.has(path)) << path;
            if (!x.has(path)) continue;
            EXPECT_EQ(x.shape(path), y.shape(path)) << path;
            EXPECT_EQ(x.doubles(path), y.doubles(path)) << path;  // exact values
        }
        for (const char* d : {"steps", "framesWritten"})
            EXPECT_EQ(x.integers("/" + g + "/" + d), y.integers("/" + g + "/" + d)) << g << d;
    }
    EXPECT_EQ(readText(a.file("snapshots.xdmf")), readText(b.file("snapshots.xdmf")));
}

TEST(SnapshotResume, TheCutBackFileWrittenOnEqualsTheUninterruptedRuns) {
    TempDir reference;
    writeMatFile(reference.file("case.mat"), resumeCase());
    ASSERT_EQ(runTo(reference, kSteps, false).exitCode, 0);
    {
        // The run itself lists every frame: 15 of box (steps 2 .. 30), 8 of row (4 .. 25).
        SnapshotFile f(reference.file("snapshots.h5"));
        EXPECT_EQ(f.integers("/box/framesWritten"), std::vector<std::int64_t>{15});
        EXPECT_EQ(f.integers("/row/framesWritten"), std::vector<std::int64_t>{8});
    }

    struct Case {
        std::int64_t stoppedAt;
        bool killed;
        std::int64_t resumeAfter;
        std::int64_t keptBox, keptRow;
        std::size_t indexed;  // frames in the index of the stopped run
    };
    const Case cases[] = {
        {17, true, 11, 5, 3, 0},     // frames after the resumed step cut off
        {12, false, 12, 6, 3, 9},    // stopped and closed between steps
        {9, true, 0, 0, 0, 0},       // nothing kept
        {3, true, 3, 1, 0, 0},       // before the second series' first frame
        {30, false, 30, 15, 8, 23},  // after the end: nothing more to write
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stopped at " + std::to_string(c.stoppedAt) + ", resumed after " +
                     std::to_string(c.resumeAfter));
        TempDir dir;
        writeMatFile(dir.file("case.mat"), resumeCase());
        ASSERT_EQ(runTo(dir, c.stoppedAt, c.killed).exitCode, 0);
        // Closed between steps, the index lists the frames written; killed, none.
        EXPECT_EQ(gridsIn(dir.file("snapshots.xdmf")), c.indexed);
        // Killed again at once: the file and its index list the frames kept.
        const Captured reopened = resume(dir, c.resumeAfter, {}, true);
        ASSERT_EQ(reopened.exitCode, 0) << reopened.out;
        EXPECT_NE(reopened.err.find("kept " + std::to_string(c.keptBox) + "\nkept " +
                                    std::to_string(c.keptRow) + "\n"),
                  std::string::npos)
            << reopened.err;
        {
            SnapshotFile f(dir.file("snapshots.h5"));
            EXPECT_EQ(f.integers("/box/framesWritten"), std::vector<std::int64_t>{c.keptBox});
            EXPECT_EQ(f.integers("/row/framesWritten"), std::vector<std::int64_t>{c.keptRow});
            EXPECT_EQ(gridsIn(dir.file("snapshots.xdmf")),
                      static_cast<std::size_t>(c.keptBox + c.keptRow));
        }
        const Captured run = resume(dir, c.resumeAfter);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        expectSameFiles(reference, dir);
    }
}

TEST(SnapshotResume, AFileThatIsNotTheRequestsIsRefusedWithOneMessage) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> file;
        std::int64_t resumeAfter;
        std::function<void(SnapshotRequest&)> change;
        std::string message;
    };
    const std::string prefix =
        "The snapshot file snapshots.h5 does not match the case's snapshot request: ";
    const auto none = [](const TempDir&) {};
    const Case cases[] = {
        {"missing",
         [](const TempDir& d) { fs::remove(d.file("snapshots.h5")); },
         4,
         {},
         "Cannot open snapshot file snapshots.h5: No such file or directory."},
        {"not HDF5",
         [](const TempDir& d) { std::ofstream(d.file("snapshots.h5")) << "frames\n"; },
         4,
         {},
         "Cannot open snapshot file snapshots.h5: file signature not found."},
        {"renamed", none, 4, [](SnapshotRequest& r) { r.series[0].name = "other"; },
         prefix + "it holds series box where the request has other."},
        {"another series", none, 4,
         [](SnapshotRequest& r) {
             r.series.push_back(r.series[0]);
             r.series.back().name = "more";
         },
         prefix + "it has no series more."},
        {"one series fewer", none, 4, [](SnapshotRequest& r) { r.series.pop_back(); },
         prefix + "it holds series row where the request has no more."},
        {"every", none, 4, [](SnapshotRequest& r) { r.series[1].every = 4; },
         prefix + "series row has another every."},
        {"components", none, 4, [](SnapshotRequest& r) { r.series[0].components = 1; },
         prefix + "series box does not hold the components Ex."},
        {"box", none, 4, [](SnapshotRequest& r) { r.series[0].last[2] -= 1; },
         prefix + "series box is of another box of cells."},
        {"frames not written",
         none,
         12,
         {},
         prefix + "series box holds 5 frames, fewer than the 6 up to the step the run resumes "
                  "after."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeMatFile(dir.file("case.mat"), resumeCase());
        ASSERT_EQ(runTo(dir, 10, false).exitCode, 0);
        c.file(dir);
        const Captured run = resume(dir, c.resumeAfter, c.change);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.ends_with("Adding boundary bricks for World3D.\n" + c.message +
                                      " Exiting...\n"))
            << run.out;
    }
}

}  // namespace
