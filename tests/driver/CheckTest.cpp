// tavrel-check against tavrel: the same log up to the time loop, the message of what the first
// step would refuse, the same status, and no file created.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/CheckAgreement.hpp"
#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"

namespace {

using namespace testing_support;

// Worlds that align with room for both boxes: a 12 x 12 layer and wire around a 6 x 6 x 6
// antenna, all vacuum without PML, with probes in every world. The wire's box lies on the
// layer's cells 1 and 11 along x and z, the antenna's on the wire's cells 4 and 8 (the antenna's
// own 1 and 5 along each axis); the layer's source row is z = 10. The first sample is not 0, so
// the first step carries it to the wire's box.
FixtureCase alignedCase(double te) {
    FixtureCase c;
    c.delT = 1.9e-12;
    c.TE = te;
    c.source = {1.0, 0.5, 0.0, 0.0};
    c.layer = FixtureMap::uniform(12, 1, 12, dielectricCell(1.0));
    c.wire = FixtureMap::uniform(12, 1, 12, dielectricCell(1.0));
    c.antenna = FixtureMap::uniform(6, 6, 6, dielectricCell(1.0));
    c.antenna->at(3, 3, 3) = dielectricCell(4.0);
    c.layerProbes = FixtureProbes{{6, 0, 6}};
    c.wireProbes = FixtureProbes{{6, 0, 6}, {1, 0, 1}};
    c.antennaProbes = FixtureProbes{{3, 3, 3}, {1, 1, 1}};
    return c;
}

const FixtureCell kPML = pmlCell(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);

TEST(Check, ASoundCasePrintsTheRunsLogAndItsFinalLineAndCreatesNothing) {
    for (double te : {1.0, -1.0}) {
        SCOPED_TRACE(te > 0 ? "TE" : "TM");
        TempDir dir;
        writeMatFile(dir.file("case.mat"), alignedCase(te));
        const Captured run = expectCheckAgreesWithRun(dir.file("case.mat"));
        EXPECT_EQ(run.exitCode, 0) << run.out;
        // With the diagnostic sweeps the plan is not built, and the check says the same.
        expectCheckAgreesWithRun(dir.file("case.mat"), {"TAVREL_PLAIN_SWEEPS=1"});
    }
}

// One PML cell, which takes no injection, where one of the four TF/SF injections of a step
// reaches it. The run ends in its first step with the cell's message, whose value is what that
// injection hands the cell in the first step: 0 or -0 where the fields it reads are still 0, the
// source sample over a step where the wire reads the layer's source row, and the layer's own
// first update of it one row further. Standard error ends with one line that names the world, the
// cell and the mend; the check gives the same line, and so do the array plan and the object sweeps.
TEST(Check, AnInjectionIntoACellThatTakesNoneGivesTheRunsFirstMessage) {
    struct Case {
        const char* name;
        double te;
        bool antenna;  // the PML cell is in the antenna, else in the wire
        int x, y, z;
        const char* message;  // the run's last line
        const char* reach;    // the cells the receiving world's corrections reach
    };
    const char* const wireReach = "x 1..11, y 0..0, z 1..11";
    const Case cases[] = {
        {"TE: the wire's H, reading the layer's source row", 1.0, false, 1, 0, 10,
         "addMz(-1000.000000) not defined in this cell.\n", wireReach},
        {"TE: the wire's E, reading the layer's H next to its source row", 1.0, false, 5, 0, 11,
         "addJy(1.511972) not defined in this cell.\n", wireReach},
        {"TE: the antenna's E", 1.0, true, 2, 1, 1, "addJy(0.000000) not defined in this cell.\n",
         "x 1..5, y 1..5, z 1..5"},
        {"TE: the antenna's H only", 1.0, true, 3, 2, 4,
         "addMx(-0.000000) not defined in this cell.\n", "x 1..5, y 1..5, z 1..5"},
        {"TM: the wire's H", -1.0, false, 5, 0, 1, "addMy(-0.000000) not defined in this cell.\n",
         wireReach},
        {"TM: the wire's E, reading the layer's source row", -1.0, false, 5, 0, 11,
         "addJx(1000.000000) not defined in this cell.\n", wireReach},
        {"TM: the antenna's H on its y face", -1.0, true, 3, 1, 3,
         "addMz(0.000000) not defined in this cell.\n", "x 1..5, y 1..4, z 1..5"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FixtureCase c = alignedCase(k.te);
        (k.antenna ? *c.antenna : *c.wire).at(k.x, k.y, k.z) = kPML;
        TempDir dir;
        writeMatFile(dir.file("case.mat"), c);
        const std::string hint =
            std::string("Hint: ") +
            (k.antenna ? "antenna world (objectMap3D)" : "wire world (objectMap2DWire)") +
            ": cell (" + std::to_string(k.x) + ", " + std::to_string(k.y) + ", " +
            std::to_string(k.z) +
            ") on its TF/SF box is a PMLCell, which takes no TF/SF injection (" +
            std::string(k.message, 5) +
            "); keep the PML outside the TF/SF box: its corrections reach cells " + k.reach +
            " of this world.";
        for (const char* sweeps :
             {"TAVREL_PLAIN_SWEEPS=0", "TAVREL_PLAIN_SWEEPS=1", "TAVREL_OBJECT_SWEEPS=1"}) {
            SCOPED_TRACE(sweeps);
            Captured check;
            const Captured run =
                expectCheckAgreesWithRun(dir.file("case.mat"), {sweeps}, {}, &check);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.out.ends_with(kTimeLoopLine + k.message)) << run.out;
            EXPECT_TRUE(run.err.ends_with(hint + "\n")) << run.err;
            EXPECT_TRUE(check.err.ends_with(hint + "\n")) << check.err;
        }
    }
}

TEST(Check, AnEmptySourceRunsNoStepSoNothingIsRefused) {
    FixtureCase c = alignedCase(1.0);
    c.source.clear();
    c.wire->at(5, 0, 11) = kPML;
    TempDir dir;
    writeMatFile(dir.file("case.mat"), c);
    EXPECT_EQ(expectCheckAgreesWithRun(dir.file("case.mat")).exitCode, 0);
}

// The check finds out whether the probe files could be created without creating them.
TEST(Check, AProbeFileThatCannotBeCreatedGivesTheRunsMessage) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), alignedCase(1.0));
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;
        const char* message;
    };
    const Case cases[] = {
        {"a folder named like the wire's file",
         [](const std::string& d) { std::filesystem::create_directory(d + "/wire.out"); },
         "Cannot create output file wire.out: Is a directory. Exiting...\n"},
        {"an existing file, kept as it is",
         [](const std::string& d) { std::ofstream(d + "/antenna.out") << "old records"; }, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Captured run = expectCheckAgreesWithRun(dir.file("case.mat"), {}, k.prepare);
        EXPECT_TRUE(run.out.ends_with(k.message)) << run.out;
    }
    // The existing file is left untouched by the check.
    TempDir kept;
    std::ofstream(kept.file("antenna.out")) << "old records";
    std::filesystem::copy(dir.file("case.mat"), kept.file("case.mat"));
    const Captured check = runProgram({TAVREL_CHECK_BINARY, "case.mat"}, kept.path());
    EXPECT_EQ(check.exitCode, 0);
    std::ifstream in(kept.file("antenna.out"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "old records");
}

// A working folder removed under the programs: the run cannot create its first probe file there,
// and the check says so too.
TEST(Check, ARemovedWorkingFolderGivesTheRunsMessage) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), alignedCase(1.0));
    Captured results[2];
    const char* programs[2] = {TAVREL_BINARY, TAVREL_CHECK_BINARY};
    for (int i = 0; i < 2; ++i) {
        const std::string gone = dir.file("gone");
        std::filesystem::create_directory(gone);
        results[i] = runProgram({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" \"$3\"",
                                 "sh", gone, programs[i], dir.file("case.mat")});
    }
    EXPECT_EQ(results[0].exitCode, 1);
    EXPECT_TRUE(results[0].out.ends_with(
        "Cannot create output file layer.out: No such file or directory. Exiting...\n"))
        << results[0].out;
    EXPECT_EQ(results[1].out, results[0].out);
    EXPECT_EQ(results[1].exitCode, results[0].exitCode);
}

}  // namespace
