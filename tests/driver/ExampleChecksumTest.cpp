// The quick-start case gives the same probe files on every x86-64 machine: the field arithmetic is
// +, -, *, / only, without contraction and without libm, so its bytes do not depend on the
// processor's vector units, the compiler's target or the thread count. The committed checksums
// were taken from a run of the committed examples/basic/basic.mat.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/RunCaptured.hpp"

namespace {

using namespace testing_support;

TEST(ExampleChecksums, TheQuickStartRunWritesTheCommittedBytes) {
    const std::string example = std::string(TAVREL_SOURCE_DIR) + "/examples/basic/";
    TempDir dir;
    const Captured run = runProgram({TAVREL_BINARY, example + "basic.mat"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // sha256sum -c names each file with OK or FAILED and fails if any differs or is missing.
    const Captured check =
        runProgram({"/usr/bin/sha256sum", "--check", "--strict", example + "basic.sha256"},
                   dir.path());
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "layer.out: OK\nwire.out: OK\nantenna.out: OK\n");
    // The case asks for no snapshots, so none are written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("snapshots.h5")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("snapshots.xdmf")));
}

}  // namespace
