// Faults of the machine while snapshots are written: a file-size limit, files that cannot be
// created or written, a full disk, a run that ends by another fatal message after frames were
// written, and kills at random moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SnapshotCase.hpp"
#include "SnapshotFile.hpp"
#include "support/HardeningRun.hpp"

namespace {

using namespace snapshot_test;
namespace fs = std::filesystem;
using V = MatValue;

// Every component of the whole antenna world after every step: about 10 kB a frame.
FixtureCase everyStepCase(std::size_t samples) {
    return withSnapshots(planeWaveCase(samples), {{{"world", V::str("antenna")},
                                                   {"components", V::str("E H")},
                                                   {"every", V::scalar(1)},
                                                   {"name", V::str("all")}}});
}

// The frames snapshots.xdmf lists (each at its time), over all its series.
std::size_t framesInIndex(const std::string& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t n = 0;
    for (std::size_t at = text.find("<Time "); at != std::string::npos;
         at = text.find("<Time ", at + 1))
        ++n;
    return n;
}

BoundedJob jobIn(const TempDir& dir) {
    BoundedJob job;
    job.argv = {TAVREL_BINARY, "case.mat"};
    job.dir = dir.path();
    job.timeoutSeconds = 60.0;
    return job;
}

// A file-size limit the probe files and the index stay below: the snapshot file takes its whole
// size when it is made, so it meets the limit then, before the loop, and none is left.
TEST(SnapshotWriteErrors, AFileSizeLimitBelowTheSnapshotFileEndsTheRunBeforeTheLoop) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), everyStepCase(kSamples));
    BoundedJob job = jobIn(dir);
    job.fileSizeBytes = 200000;  // the file: about 420 kB
    const BoundedRun run = runBounded(job);
    ASSERT_EQ(run.captured.signal, 0);
    EXPECT_EQ(run.captured.exitCode, 1);
    EXPECT_TRUE(run.captured.out.ends_with(
        "Adding boundary bricks for World3D.\nError writing snapshot file snapshots.h5: File too "
        "large. Exiting...\n"))
        << run.captured.out;
    EXPECT_FALSE(fs::exists(dir.file("snapshots.h5")));
    EXPECT_FALSE(fs::exists(dir.file("snapshots.h5.new")));
}

// Each file in turn cannot be created (a folder of its name) or written (/dev/full).
TEST(SnapshotWriteErrors, FilesThatCannotBeCreatedOrWrittenEndTheRunBeforeTheLoop) {
    struct Case {
        const char* file;
        bool folder;  // else a link to /dev/full
        const char* message;
    };
    const Case cases[] = {
        {"snapshots.h5", true, "Cannot create snapshot file snapshots.h5: Is a directory."},
        {"snapshots.xdmf", true, "Cannot create snapshot file snapshots.xdmf: Is a directory."},
        {"snapshots.xdmf", false,
         "Error writing snapshot file snapshots.xdmf: No space left on device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        writeMatFile(dir.file("case.mat"), everyStepCase(kSamples));
        if (c.folder)
            fs::create_directory(dir.file(c.file));
        else
            fs::create_symlink("/dev/full", dir.file(c.file));
        const BoundedRun run = runBounded(jobIn(dir));
        ASSERT_EQ(run.captured.signal, 0);
        EXPECT_EQ(run.captured.exitCode, 1);
        EXPECT_TRUE(run.captured.out.ends_with("Adding boundary bricks for World3D.\n" +
                                               std::string(c.message) + " Exiting...\n"))
            << run.captured.out;
    }
}

// A probe file that reaches a file-size limit ends the run during the loop, after some frames:
// the file is closed on the way out, and the frames written are those of the complete run.
TEST(SnapshotWriteErrors, FramesWrittenBeforeAnotherFatalErrorSurvive) {
    const FixtureCase c = withSnapshots(planeWaveCase(1000), {{{"world", V::str("antenna")},
                                                               {"components", V::str("Ez Hy")},
                                                               {"plane", V::str("x")},
                                                               {"index", V::scalar(3)},
                                                               {"every", V::scalar(50)},
                                                               {"name", V::str("x3")}}});
    TempDir complete, broken;
    writeMatFile(complete.file("case.mat"), c);
    writeMatFile(broken.file("case.mat"), c);
    ASSERT_EQ(runBounded(jobIn(complete)).captured.exitCode, 0);
    // The antenna's four probes take 192 bytes a step, so its file reaches the limit at step 313,
    // before the wire's (144 bytes a step) and the layer's; the snapshot files stay below it.
    BoundedJob job = jobIn(broken);
    job.fileSizeBytes = 60000;
    const BoundedRun run = runBounded(job);
    ASSERT_EQ(run.captured.exitCode, 1);
    ASSERT_TRUE(run.captured.out.ends_with(
        "Error writing output file antenna.out: File too large. Exiting...\n"))
        << run.captured.out;

    // Frames after steps 50 .. 300 exist.
    SnapshotFile whole(complete.file("snapshots.h5")), cut(broken.file("snapshots.h5"));
    for (const char* k : {"/x3/Ez", "/x3/Hy"}) {
        const std::vector<double> a = whole.doubles(k), b = cut.doubles(k);
        ASSERT_EQ(a.size(), b.size());
        const std::size_t frame = 36, written = 6 * frame;  // 6 x 6 cells a frame, 6 frames
        EXPECT_EQ(std::memcmp(a.data(), b.data(), written * sizeof(double)), 0) << k;
        bool nonzero = false;
        for (std::size_t i = 0; i < written; ++i) nonzero = nonzero || a[i] != 0.0;
        EXPECT_TRUE(nonzero) << k;
    }
    // The file and its index, replaced on the way out, list the frames written before the error.
    const std::int64_t listed = cut.integers("/x3/framesWritten").at(0);
    EXPECT_GE(listed, 4);
    EXPECT_LT(listed, 80);
    EXPECT_EQ(framesInIndex(broken.file("snapshots.xdmf")), static_cast<std::size_t>(listed));
}

}  // namespace

namespace {

// The run's two series: components of the whole antenna after every step (about 1.7 kB a frame
// each) and a plane of the wire every other step.
FixtureCase twoSeriesCase(std::size_t samples, const char* antennaComponents) {
    return withSnapshots(planeWaveCase(samples), {{{"world", V::str("antenna")},
                                                   {"components", V::str(antennaComponents)},
                                                   {"every", V::scalar(1)},
                                                   {"name", V::str("all")}},
                                                  {{"world", V::str("wire")},
                                                   {"components", V::str("Ey Hx")},
                                                   {"plane", V::str("y")},
                                                   {"index", V::scalar(0)},
                                                   {"every", V::scalar(2)},
                                                   {"name", V::str("wire")}}});
}

// The frames a file lists, each series' count; every listed frame of every component equal, bit
// for bit, to the complete run's.
std::vector<std::int64_t> expectListedFramesOf(const std::string& path, const std::string& whole) {
    SnapshotFile cut(path), complete(whole);
    std::vector<std::int64_t> listed;
    for (const char* series : {"all", "wire"}) {
        const std::string g = std::string("/") + series;
        const std::int64_t n = cut.integers(g + "/framesWritten").at(0);
        const std::int64_t frames = complete.integers(g + "/framesWritten").at(0);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, frames);
        listed.push_back(n);
        for (const char* k : {"Ex", "Ey", "Ez", "Hx", "Hy", "Hz"}) {
            if (!complete.has(g + "/" + k)) continue;
            const std::vector<double> a = complete.doubles(g + "/" + k),
                                      b = cut.doubles(g + "/" + k);
            EXPECT_EQ(cut.shape(g + "/" + k), complete.shape(g + "/" + k));
            if (a.size() != b.size()) continue;  // the shapes differ: reported above
            const std::size_t values = static_cast<std::size_t>(n) * (a.size() / frames);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), values * sizeof(double)), 0) << g << k;
        }
    }
    return listed;
}

// Starts the program on case.mat in dir on one thread and, `after` seconds after snapshots.h5
// appears (the loop is about to start), kills it. Whether SIGKILL ended it.
bool killDuringLoop(const TempDir& dir, double after) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("OMP_NUM_THREADS", "1", 1);
        execl(TAVREL_BINARY, TAVREL_BINARY, "case.mat", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(dir.file("snapshots.h5")) && waitpid(pid, &status, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// SIGKILL at random moments of the loop of a run of many frames: the file lists only frames that
// hold the complete run's values, and its index lists none.
TEST(SnapshotKills, AKilledRunsFileListsOnlyFramesThatHoldTheirValues) {
    constexpr std::int64_t kFrames = 3000;
    const FixtureCase c = twoSeriesCase(kFrames, "E");
    TempDir complete;
    writeMatFile(complete.file("case.mat"), c);
    BoundedJob job = jobIn(complete);
    job.env = {"OMP_NUM_THREADS=1"};
    const BoundedRun reference = runBounded(job);
    ASSERT_EQ(reference.captured.exitCode, 0) << reference.captured.out;
    // "Timing: ... 3000 time steps of N cells in S s on 1 threads ..."
    const std::string& err = reference.captured.err;
    const std::size_t in = err.find(" cells in ");
    ASSERT_NE(in, std::string::npos) << err;
    const double loopSeconds = std::stod(err.substr(in + 10));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moment(0.0, 0.9);
    int cutShort = 0;
    for (int i = 0; i < 6; ++i) {
        const double after = loopSeconds * moment(random);
        SCOPED_TRACE("killed " + std::to_string(after) + " s into the loop");
        TempDir dir;
        writeMatFile(dir.file("case.mat"), c);
        if (!killDuringLoop(dir, after)) continue;  // it ended first
        const std::vector<std::int64_t> listed =
            expectListedFramesOf(dir.file("snapshots.h5"), complete.file("snapshots.h5"));
        if (listed[0] > 0 && listed[0] < kFrames) ++cutShort;
        // A run that was faster than the reference may have finished its files, the index
        // listing every frame, before the kill ended the process.
        const std::size_t indexed = framesInIndex(dir.file("snapshots.xdmf"));
        if (listed[0] == kFrames && indexed != 0u)
            EXPECT_EQ(indexed, framesInIndex(complete.file("snapshots.xdmf")));
        else
            EXPECT_EQ(indexed, 0u);
    }
    // The kills fall in the loop, where frames are written; one at least left some but not all.
    EXPECT_GE(cutShort, 1);
}

// The snapshot file on a full file system (tmpfs of 1 MB, in a namespace of its own, the probe
// files outside): the run ends with the write error, the file opens and lists the frames written
// before, each the complete run's.
TEST(SnapshotWriteErrors, AFullDiskKeepsEveryFrameWrittenBefore) {
    if (std::system("unshare -r -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no unprivileged mount namespace for a small file system";
    const FixtureCase c = twoSeriesCase(300, "E H");  // about 3.5 MB of frames
    TempDir complete, full;
    writeMatFile(complete.file("case.mat"), c);
    ASSERT_EQ(runBounded(jobIn(complete)).captured.exitCode, 0);
    writeMatFile(full.file("case.mat"), c);
    const std::string script =
        "mkdir disk && mount -t tmpfs -o size=1m none disk && cd disk && "
        "for f in case.mat layer.out wire.out antenna.out; do ln -s ../$f $f; done; "
        "\"$0\" case.mat; status=$?; cp snapshots.h5 snapshots.xdmf ..; exit $status";
    BoundedJob job;
    job.argv = {"/usr/bin/unshare", "-r", "-m", "/bin/sh", "-c", script, TAVREL_BINARY};
    job.dir = full.path();
    job.timeoutSeconds = 60.0;
    const BoundedRun run = runBounded(job);
    ASSERT_EQ(run.captured.signal, 0);
    EXPECT_EQ(run.captured.exitCode, 1);
    EXPECT_TRUE(run.captured.out.ends_with(
        "Error writing snapshot file snapshots.h5: No space left on device. Exiting...\n"))
        << run.captured.out;
    const std::vector<std::int64_t> listed =
        expectListedFramesOf(full.file("snapshots.h5"), complete.file("snapshots.h5"));
    EXPECT_GT(listed[0], 10);
    EXPECT_LT(listed[0], 300);
    // The index is replaced whole when the run ends, or, with no room for it, stays as made.
    const std::size_t indexed = framesInIndex(full.file("snapshots.xdmf"));
    EXPECT_TRUE(indexed == 0 || indexed == static_cast<std::size_t>(listed[0] + listed[1]))
        << indexed;
}

}  // namespace
