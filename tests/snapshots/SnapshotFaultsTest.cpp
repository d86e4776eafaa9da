// Faults of the machine while snapshots are written: a file that stops growing, files that cannot
// be created or written, and a run that ends by another fatal message after frames were written.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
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

BoundedJob jobIn(const TempDir& dir) {
    BoundedJob job;
    job.argv = {TAVREL_BINARY, "case.mat"};
    job.dir = dir.path();
    job.timeoutSeconds = 60.0;
    return job;
}

// A file-size limit the probe files and the index stay below: the snapshot file reaches it during
// the loop, where the write of a frame fails (frames are not held back in a cache).
TEST(SnapshotWriteErrors, AFileThatStopsGrowingEndsTheRunWithTheWriteError) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), everyStepCase(kSamples));
    BoundedJob job = jobIn(dir);
    job.fileSizeBytes = 200000;
    const BoundedRun run = runBounded(job);
    ASSERT_EQ(run.captured.signal, 0);
    EXPECT_EQ(run.captured.exitCode, 1);
    EXPECT_TRUE(run.captured.out.ends_with(
        "Starting the time loop...\nError writing snapshot file snapshots.h5: File too large. "
        "Exiting...\n"))
        << run.captured.out;
    EXPECT_LE(fs::file_size(dir.file("snapshots.h5")), job.fileSizeBytes);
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
}

}  // namespace
