// A world whose maps come in the compact form (a list of materials and an index into it) runs as
// the same world written element by element does: the same standard output and the same probe
// files, bit for bit, in every format and for every class of index.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/MatFixture.hpp"
#include "support/RunCaptured.hpp"
#include "support/SmallRun.hpp"

namespace {

using namespace testing_support;
using NumClass = MatValue::NumClass;

const char* const kMaps[] = {"objectMap2DLayer", "objectMap2DWire", "objectMap3D"};
const char* const kOutputs[] = {"layer.out", "wire.out", "antenna.out"};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The small run with every map in the compact form, its index of class c.
MatVariables compactRun(NumClass c) {
    const FixtureCase run = hardening::smallRun();
    MatVariables vars = run.variables();
    setCompactMap(vars, kMaps[0], *run.layer, c);
    setCompactMap(vars, kMaps[1], *run.wire, c);
    setCompactMap(vars, kMaps[2], *run.antenna, c);
    return vars;
}

struct ProgramRun {
    Captured captured;
    std::string outputs[3];
};

ProgramRun runOn(const MatVariables& vars, MatFormat format) {
    TempDir dir;
    writeMatFile(dir.file("case.mat"), vars, format);
    ProgramRun run;
    run.captured = runProgram({TAVREL_BINARY, "case.mat"}, dir.path());
    for (int w = 0; w < 3; ++w) run.outputs[w] = readFile(dir.file(kOutputs[w]));
    return run;
}

std::string formatName(MatFormat f) {
    return f == MatFormat::V5 ? "v5" : f == MatFormat::V7Compressed ? "v7" : "v73";
}

class CompactMaps : public ::testing::TestWithParam<MatFormat> {};

INSTANTIATE_TEST_SUITE_P(Formats, CompactMaps,
                         ::testing::Values(MatFormat::V5, MatFormat::V7Compressed, MatFormat::V73),
                         [](const auto& info) { return formatName(info.param); });

TEST_P(CompactMaps, RunAsTheSpecifiedMapsDo) {
    const ProgramRun specified = runOn(hardening::smallRun().variables(), GetParam());
    ASSERT_EQ(specified.captured.exitCode, 0) << specified.captured.out;
    ASSERT_FALSE(specified.outputs[2].empty());
    for (NumClass c : {NumClass::UInt8, NumClass::UInt16, NumClass::UInt32, NumClass::Double,
                       NumClass::Single, NumClass::Int16}) {
        SCOPED_TRACE("index class " + std::to_string(static_cast<int>(c)));
        const ProgramRun compact = runOn(compactRun(c), GetParam());
        EXPECT_EQ(compact.captured.exitCode, 0) << compact.captured.out;
        EXPECT_EQ(compact.captured.out, specified.captured.out);
        EXPECT_EQ(compact.captured.err.find("not read"), std::string::npos);
        for (int w = 0; w < 3; ++w) EXPECT_TRUE(compact.outputs[w] == specified.outputs[w]) << w;
    }
}

// A file with both forms is read from the map written element by element, and says so on standard
// error.
TEST_P(CompactMaps, AreNotReadBesideTheSpecifiedMap) {
    const FixtureCase sound = hardening::smallRun();
    MatVariables both = sound.variables();
    // The compact antenna map differs from the one written element by element: were it read, the
    // probes would too.
    FixtureMap other = *sound.antenna;
    other.at(0, 0, 0) = dielectricCell(3.0);
    MatVariables compact = both;
    setCompactMap(compact, "objectMap3D", other);
    for (const char* name : {"objectMap3D_materials", "objectMap3D_index"})
        both.emplace_back(name, variable(compact, name));
    const ProgramRun specified = runOn(sound.variables(), GetParam());
    const ProgramRun run = runOn(both, GetParam());
    EXPECT_EQ(run.captured.exitCode, 0) << run.captured.out;
    EXPECT_EQ(run.captured.out, specified.captured.out);
    for (int w = 0; w < 3; ++w) EXPECT_TRUE(run.outputs[w] == specified.outputs[w]) << w;
    EXPECT_NE(run.captured.err.find("objectMap3D is read from variable objectMap3D; "
                                    "objectMap3D_index is not read."),
              std::string::npos)
        << run.captured.err;
    EXPECT_NE(run.captured.err.find("objectMap3D_materials is not read."), std::string::npos);
    EXPECT_EQ(run.captured.err.find("objectMap2DWire"), std::string::npos);
}

}  // namespace
