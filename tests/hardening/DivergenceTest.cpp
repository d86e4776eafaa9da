// Runs that may diverge are told so on standard error: a time step above the grid's stability
// limit, a Lorentz pole whose resonance the time step cannot follow, and the first field value
// that is no longer finite. Standard output stays as it is without them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

constexpr double kSpeedOfLight = 299792458.0;  // m/s; EPS0 and MU0 give it to 1e-9

Captured runCase(const FixtureCase& c, const std::vector<std::string>& env = {}) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), c);
    BoundedJob job;
    job.argv = {TAVREL_BINARY, "case.mat"};
    job.dir = dir.path();
    job.env = env;
    job.timeoutSeconds = 60.0;
    const BoundedRun run = runBounded(job);
    EXPECT_FALSE(run.timedOut);
    return run.captured;
}

std::vector<std::string> warningsOf(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
        if (err.compare(at, 9, "Warning: ") == 0) lines.push_back(err.substr(at, end - at));
    return lines;
}

// The same run with nothing to warn about prints the same standard output.
void expectSameLog(const Captured& warned, FixtureCase quiet) {
    const Captured reference = runCase(quiet);
    EXPECT_TRUE(warningsOf(reference.err).empty()) << reference.err;
    EXPECT_EQ(warned.out, reference.out);
}

TEST(StabilityWarning, ATimeStepAboveTheLimitIsReportedWithBothValues) {
    struct Case {
        double delX, delY, delZ;
        double courant;  // delT over the limit
    };
    for (const Case& k : {Case{1e-3, 1e-3, 1e-3, 1.3}, Case{1e-3, 2e-3, 0.5e-3, 1.01},
                          Case{1e-3, 1e-3, 1e-3, 0.99}}) {
        const double limit =
            1.0 / (kSpeedOfLight * std::sqrt(1.0 / (k.delX * k.delX) + 1.0 / (k.delY * k.delY) +
                                             1.0 / (k.delZ * k.delZ)));
        SCOPED_TRACE(k.courant);
        FixtureCase c = smallRun();
        c.delX = k.delX;
        c.delY = k.delY;
        c.delZ = k.delZ;
        c.delT = k.courant * limit;
        const Captured r = runCase(c);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const std::vector<std::string> warnings = warningsOf(r.err);
        if (k.courant < 1.0) {
            EXPECT_TRUE(warnings.empty()) << r.err;
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            warnings[0], m,
            std::regex("^Warning: delT = (\\S+) s exceeds the stability limit (\\S+) s of the grid "
                       "steps delX = \\S+, delY = \\S+, delZ = \\S+ m; the fields may grow "
                       "without bound\\.$")))
            << warnings[0];
        EXPECT_NEAR(std::stod(m[1]), c.delT, 1e-5 * c.delT);
        EXPECT_NEAR(std::stod(m[2]), limit, 1e-5 * limit);
        EXPECT_EQ(r.out.find("Warning"), std::string::npos);
    }
}

TEST(StabilityWarning, ALorentzPoleBeyondTheTimeStepIsReportedOncePerWorld) {
    const double delT = smallRun().delT;
    struct Case {
        const char* name;
        std::vector<double> oscillatorTimesDelT;  // one per pole
        double damping;
        std::string expected;  // empty: no warning
    };
    const std::vector<Case> cases = {
        {"one pole at 1.5", {1.5}, 1e9, ""},
        {"one pole at 2.5",
         {2.5},
         1e9,
         "Warning: 1 LorentzCell of the antenna world (objectMap3D) has a pole with oscillator * "
         "delT >= 2, which the time step cannot follow; the first is cell (1, 0, 0), pole 0, with "
         "oscillator * delT = 2.5."},
        {"the second of two poles, undamped",
         {0.5, 3.0},
         0.0,
         "Warning: 1 LorentzCell of the antenna world (objectMap3D) has a pole with oscillator * "
         "delT >= 2, which the time step cannot follow; the first is cell (1, 0, 0), pole 1, with "
         "oscillator * delT = 3."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::size_t poles = k.oscillatorTimesDelT.size();
        std::vector<double> oscillator;
        for (double w : k.oscillatorTimesDelT) oscillator.push_back(w / delT);
        FixtureCase c = smallRun();
        c.antenna->at(1, 0, 0) =
            lorentzCell(static_cast<double>(poles), std::vector<double>(poles, 5e10), oscillator,
                        std::vector<double>(poles, k.damping));
        const Captured r = runCase(c);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const std::vector<std::string> warnings = warningsOf(r.err);
        if (k.expected.empty()) {
            EXPECT_TRUE(warnings.empty()) << r.err;
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{k.expected});
        }
        expectSameLog(r, smallRun());
    }
}

TEST(StabilityWarning, ManyUnstablePolesMakeOneWarningPerWorld) {
    const double delT = smallRun().delT;
    FixtureCase c = smallRun();
    const FixtureCell fast = lorentzCell(1, {5e10}, {2.2 / delT}, {1e9});
    c.wire->at(3, 0, 0) = fast;
    c.wire->at(7, 0, 0) = fast;
    c.wire->at(2, 0, 7) = fast;
    c.layer->at(7, 0, 0) = fast;
    const Captured r = runCase(c);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(warningsOf(r.err),
              (std::vector<std::string>{
                  "Warning: 1 LorentzCell of the layer world (objectMap2DLayer) has a pole with "
                  "oscillator * delT >= 2, which the time step cannot follow; the first is cell "
                  "(7, 0, 0), pole 0, with oscillator * delT = 2.2.",
                  "Warning: 3 LorentzCells of the wire world (objectMap2DWire) have a pole with "
                  "oscillator * delT >= 2, which the time step cannot follow; the first is cell "
                  "(3, 0, 0), pole 0, with oscillator * delT = 2.2."}));
}

// A dielectric below zero permittivity turns its E update around, and its fields grow at every
// step: one warning per world that has such cells, naming the first in index order. The antenna's
// cells are made a chunk of planes at a time for the array engine, and looked at as each chunk is
// made: one chunk, or one a plane, counts and finds the same.
TEST(StabilityWarning, DielectricsBelowZeroPermittivityAreReportedOncePerWorld) {
    FixtureCase c = smallRun();
    c.layer->at(3, 0, 5) = dielectricCell(0.5);
    c.wire->at(2, 0, 5) = dielectricCell(-2.5);
    c.wire->at(6, 0, 3) = dielectricCell(-1.0);
    c.antenna->at(0, 1, 1) = dielectricCell(-4.0);
    c.antenna->at(1, 0, 0) = dielectricCell(-3.0);
    for (const char* chunks : {"TAVREL_CHUNK_PLANES=0", "TAVREL_CHUNK_PLANES=1"}) {
        SCOPED_TRACE(chunks);
        const Captured r = runCase(c, {chunks});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        std::vector<std::string> aboutEpsr;
        for (const std::string& w : warningsOf(r.err))
            if (w.find("epsr") != std::string::npos) aboutEpsr.push_back(w);
        EXPECT_EQ(aboutEpsr,
                  (std::vector<std::string>{
                      "Warning: 2 DielectricECells of the wire world (objectMap2DWire) have epsr "
                      "below zero, with which the fields grow without bound; the first is cell "
                      "(6, 0, 3), with epsr = -1.",
                      "Warning: 2 DielectricECells of the antenna world (objectMap3D) have epsr "
                      "below zero, with which the fields grow without bound; the first is cell "
                      "(1, 0, 0), with epsr = -3."}))
            << r.err;
        expectSameLog(r, smallRun());
    }
}

// A source sample near the largest double (a sample that is not finite is refused) enters the
// layer's Ey along its source row z = 6 in the first step, and the H update that follows carries
// it to Hx of rows 5 and 6; in the second step it reaches Ey of row 5 and then Hx of row 4, where
// the sums overflow. Its first cell in index order is (0, 0, 4); the check at the end of the run
// finds it there.
TEST(FiniteFields, TheFirstValueThatIsNotFiniteIsReportedOnceAtTheEnd) {
    FixtureCase c = smallRun(1.0, 2);
    c.source = {1e308, 0.0};
    const Captured r = runCase(c);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(warningsOf(r.err),
              std::vector<std::string>{"Warning: Hx of cell (0, 0, 4) of the layer world "
                                       "(objectMap2DLayer), a DielectricECell, is inf after step "
                                       "2."});
    expectSameLog(r, smallRun(1.0, 2));
}

// Three times the stability limit: the fields overflow within a few hundred steps, and the first
// progress report says where, once; the check at the end stays silent.
TEST(FiniteFields, ADivergingRunIsReportedAtTheFirstProgressReport) {
    FixtureCase c = smallRun(1.0, 1500);
    c.delT = 3.0 * 1e-3 / (kSpeedOfLight * std::sqrt(3.0));
    const Captured r = runCase(c);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> warnings = warningsOf(r.err);
    ASSERT_EQ(warnings.size(), 2u) << r.err;
    EXPECT_TRUE(warnings[0].starts_with("Warning: delT = "));
    EXPECT_TRUE(std::regex_match(
        warnings[1],
        std::regex("Warning: [EH][xyz] of cell \\(\\d+, 0, \\d+\\) of the layer world "
                   "\\(objectMap2DLayer\\), a (DielectricECell|PMLCell|LorentzCell), is "
                   "-?(nan|inf) after step 1000\\.")))
        << warnings[1];
    EXPECT_EQ(r.out.find("Warning"), std::string::npos);
}

}  // namespace
