// The TF/SF injections into the wire and the antenna: which cells get which values, how often.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cells/DielectricECell.hpp"
#include "cells/PMLCell.hpp"
#include "support/GridSetup.hpp"
#include "support/RunCaptured.hpp"
#include "world/World2D.hpp"

namespace {

using testing_support::buildLinked;
using testing_support::runInChild;
using testing_support::setGridSteps;

// The order must match kOpNames, which is indexed by these values.
enum Op { Jx, Jy, Jz, Mx, My, Mz };
const char* const kOpNames[] = {"addJx", "addJy", "addJz", "addMx", "addMy", "addMz"};

// One injection as received. The cell is kept as a pointer because the tests identify cells by
// address, so an entry is of use only while its world lives.
struct Call {
    const Cell* cell;
    Op op;
    double value;
};

// A cell that records every injection it receives and otherwise does nothing.
class RecordingCell : public Cell {
public:
    // The log is held by reference and must outlive the cell. Both worlds of a pair write to the
    // same log, so an injection that went to the source world by mistake would show up too.
    explicit RecordingCell(std::vector<Call>& log) : log_(log) {}
    // Each override appends, so the log also keeps the order of the calls, which the tests of the
    // low z edge and face rely on.
    void addJx(double v) override { log_.push_back({this, Jx, v}); }
    void addJy(double v) override { log_.push_back({this, Jy, v}); }
    void addJz(double v) override { log_.push_back({this, Jz, v}); }
    void addMx(double v) override { log_.push_back({this, Mx, v}); }
    void addMy(double v) override { log_.push_back({this, My, v}); }
    void addMz(double v) override { log_.push_back({this, Mz, v}); }
    void updateE() override {}
    void updateH() override {}

private:
    std::vector<Call>& log_;
};

// Distinct steps, so that a wrong divisor shows in the value.
constexpr double kDx = 2e-3, kDy = 5e-3, kDz = 3e-3;

// A world of recording cells. In a source world every component holds a value that names the
// cell and the component, so a value received tells where it was read.
template <class World>
std::unique_ptr<World> recordingWorld(std::int32_t nx, std::int32_t ny, std::int32_t nz,
                                      std::vector<Call>& log) {
    // The steps are set before the world is built and are shared by the process, so each call sets
    // them again whatever an earlier test left.
    setGridSteps(kDx, kDy, kDz, 1e-12);
    auto w = std::make_unique<World>();
    buildLinked(*w, nx, ny, nz,
                [&](CellArena& arena, std::int32_t) { return arena.make<RecordingCell>(log); });
    for (std::int32_t j = 0; j < w->cellCount(); ++j) {
        Cell* c = w->cells[static_cast<std::size_t>(j)];
        double* components[] = {&c->Ex, &c->Ey, &c->Ez, &c->Hx, &c->Hy, &c->Hz};
        // The six components add 0 to 0.625, less than the 1 between neighbouring cells, so no two
        // values in a world are equal. Cell 7 has Hx = 1 + 7 + 0.375 = 8.375. All are exact in
        // binary and none is zero.
        for (int k = 0; k < 6; ++k) *components[k] = 1.0 + j + 0.125 * k;
    }
    return w;
}

// An op that was never called has no entry, so comparing the whole map also proves that no other
// op occurred.
std::map<Op, int> countByOp(const std::vector<Call>& log) {
    std::map<Op, int> counts;
    for (const Call& c : log) ++counts[c.op];
    return counts;
}

std::map<std::pair<const Cell*, Op>, int> countByCellAndOp(const std::vector<Call>& log) {
    std::map<std::pair<const Cell*, Op>, int> counts;
    for (const Call& c : log) ++counts[{c.cell, c.op}];
    return counts;
}

// The wire of the alignment example, fed by the layer: box x 36 .. 64, z 31 .. 49 in the layer's
// cells, offsets -20 and -15.
struct PlanePair {
    // Declared before the worlds because members are built in this order and destroyed in reverse:
    // the cells take a reference to the log while the worlds are built.
    std::vector<Call> log;
    std::unique_ptr<World2D> layer = recordingWorld<World2D>(100, 1, 80, log);
    std::unique_ptr<World2D> wire = recordingWorld<World2D>(60, 1, 50, log);
    explicit PlanePair(bool te, std::int32_t x0 = 36, std::int32_t x1 = 64) {
        wire->TE = te;
        layer->TE = te;
        wire->setSourceRegion(layer.get(), x0, x1, 31, 49, -20, -15);
    }
};

TEST(PlaneInjection, CallCountsFollowTheRectangle) {
    // With Wx = 28 and Wz = 18, TE gives 2 * 27 + 2 * 17 = 88 calls and TM 2 * 28 + 2 * 18 = 92.
    // With tfX1 = 37, Wx is 1, so the TE edges along x vanish and only 2 * 17 = 34 calls remain.
    struct Case {
        bool te;
        std::int32_t x1;
        std::map<Op, int> e, h;
    };
    // TE: 2 (Wx - 1) + 2 (Wz - 1); TM: 2 Wx + 2 Wz. Wx = 28 (or 1), Wz = 18.
    const Case cases[] = {
        {true, 64, {{Jy, 88}}, {{Mx, 54}, {Mz, 34}}},
        {false, 64, {{Jx, 56}, {Jz, 36}}, {{My, 92}}},
        {true, 37, {{Jy, 34}}, {{Mz, 34}}},
        {false, 37, {{Jx, 2}, {Jz, 36}}, {{My, 38}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.te ? "TE" : "TM") + " tfX1 " + std::to_string(c.x1));
        PlanePair p(c.te, 36, c.x1);
        p.wire->sourceTFE();
        EXPECT_EQ(countByOp(p.log), c.e);
        // Cleared so that the second count holds the calls of sourceTFH alone.
        p.log.clear();
        p.wire->sourceTFH();
        EXPECT_EQ(countByOp(p.log), c.h);
    }
}

// Pins the order as well as the values: the low z edge comes first, with x rising. Its ends 36 and
// 64 are left out, which leaves 27 calls, and layer z 31 is wire z 31 - 15 = 16.
TEST(PlaneInjection, LowZEdgeInTEReadsTheLayersHxOverTheWiresDelZ) {
    PlanePair p(true);
    p.wire->delZ = 7e-3;  // the receiving world's own step, not the process-wide one
    p.wire->sourceTFE();
    // Stops the test before the loop would index past the end of a short log.
    ASSERT_GE(p.log.size(), 27u);
    for (std::int32_t x = 37; x <= 63; ++x) {
        const Call& c = p.log[static_cast<std::size_t>(x - 37)];
        EXPECT_EQ(c.cell, p.wire->cellAt(x - 20, 0, 16));
        EXPECT_EQ(c.op, Jy);
        EXPECT_EQ(c.value, p.layer->cellAt(x, 0, 31)->Hx / 7e-3);
    }
}

// In TE before E the corners of the box receive nothing. In TM before H the edges meet in the
// corner cells, and each of those takes My twice, once for each edge.
TEST(PlaneInjection, CornersAndRepeatedCalls) {
    PlanePair te(true);
    te.wire->sourceTFE();
    const auto perCell = countByCellAndOp(te.log);
    for (const auto& [key, n] : perCell) EXPECT_EQ(n, 1) << "a cell got the same call twice";
    for (const auto& [x, z] : {std::pair{36, 31}, {64, 31}, {36, 49}, {64, 49}}) {
        const Cell* corner = te.wire->cellAt(x - 20, 0, z - 15);
        for (const Call& c : te.log) EXPECT_NE(c.cell, corner) << "corner " << x << "," << z;
    }

    PlanePair tm(false);
    tm.wire->sourceTFE();
    for (const auto& [key, n] : countByCellAndOp(tm.log)) EXPECT_EQ(n, 1);
    tm.log.clear();
    tm.wire->sourceTFH();
    const auto hCalls = countByCellAndOp(tm.log);
    // The upper corners are 63 and 48, not 64 and 49, because the TM edges before H cover 28
    // columns from 36 and 18 rows from 31. The lookup with at() throws if a corner received no My
    // at all.
    for (const auto& [x, z] : {std::pair{36, 31}, {63, 31}, {36, 48}, {63, 48}})
        EXPECT_EQ(hCalls.at({tm.wire->cellAt(x - 20, 0, z - 15), My}), 2)
            << "corner " << x << "," << z;
}

// Had the layer's flag decided, the log would hold 56 Jx and 36 Jz instead of 88 Jy.
TEST(PlaneInjection, ModeIsTheReceivingWorldsOwnFlag) {
    PlanePair p(true);
    p.layer->TE = false;
    p.wire->sourceTFE();
    EXPECT_EQ(countByOp(p.log), (std::map<Op, int>{{Jy, 88}}));
}

// The antenna of the alignment example, fed by the wire: box x 19 .. 41, y 9 .. 31, z 19 .. 31,
// offsets -10, 0, -10.
struct VolumePair {
    // The log comes first here for the same reason as in PlanePair. No mode is set, since the
    // volume's injections take it as an argument.
    std::vector<Call> log;
    std::unique_ptr<World2D> wire = recordingWorld<World2D>(60, 1, 50, log);
    std::unique_ptr<World3D> antenna = recordingWorld<World3D>(40, 40, 30, log);
    explicit VolumePair(std::int32_t y1 = 31) {
        antenna->setSourceRegion(wire.get(), 19, 41, 9, y1, 19, 31, -10, 0, -10);
    }
};

// For Wy = 22 the formulas give 2396 and 1428 calls before E in TE and TM, and 1408 and 2416
// before H. For Wy = 1 they give 1052, 0, 64 and 988.
TEST(VolumeInjection, CallCountsFollowTheBox) {
    for (const std::int32_t y1 : {31, 10}) {
        const int wx = 22, wy = y1 - 9, wz = 12;
        SCOPED_TRACE("Wy " + std::to_string(wy));
        const int teE = 2 * (wy * (wx - 1) + wy * (wz - 1) + wz * (wx - 1) + wx * (wz - 1));
        const int tmE = 2 * (wy - 1) * (wx + wz);
        const int teH = 2 * wy * (wx + wz - 2);
        const int tmH = 2 * ((wy - 1) * (wx + wz) + wx * (wz - 1) + wz * (wx - 1));
        const std::tuple<bool, bool, int> cases[] = {
            {true, true, teE}, {false, true, tmE}, {true, false, teH}, {false, false, tmH}};
        for (const auto& [te, eHalf, expected] : cases) {
            // A new pair for each case, so that its log holds the calls of one injection only.
            VolumePair p(y1);
            if (eHalf)
                p.antenna->sourceTFE(te);
            else
                p.antenna->sourceTFH(te);
            EXPECT_EQ(static_cast<int>(p.log.size()), expected)
                << (te ? "TE " : "TM ") << (eHalf ? "sourceTFE" : "sourceTFH");
        }
    }
    // A box one cell thick in y in TM runs no loop of sourceTFE at all.
    VolumePair thin(10);
    thin.antenna->sourceTFE(false);
    EXPECT_TRUE(thin.log.empty());
}

// The first calls must be those of the low z face, y in the outer loop and x in the inner one, 22
// * 21 = 462 in all. The wire has a single plane, so every y reads the same wire cell at y = 0.
TEST(VolumeInjection, LowZFaceInTEReadsTheWiresHxForAWholeLineAlongY) {
    VolumePair p;
    p.antenna->sourceTFE(true);
    std::size_t k = 0;
    for (std::int32_t y = 9; y <= 30; ++y)
        for (std::int32_t x = 10; x <= 30; ++x, ++k) {
            ASSERT_LT(k, p.log.size());
            const Call& c = p.log[k];
            EXPECT_EQ(c.cell, p.antenna->cellAt(x, y, 9));
            EXPECT_EQ(c.op, Jy);
            EXPECT_EQ(c.value, p.wire->cellAt(x + 10, 0, 19)->Hx / kDz);
        }
}

// In antenna cells the box starts at x = 9, z = 9, and its last columns before H are 30 and 20. An
// x face and a z face both reach the cells on those four lines, 4 * 21 = 84 cells, and each gives
// them one My.
TEST(VolumeInjection, RepeatedCallsOnlyWhereFacesMeetInTMBeforeH) {
    for (const bool te : {true, false}) {
        VolumePair p;
        p.antenna->sourceTFE(te);
        for (const auto& [key, n] : countByCellAndOp(p.log))
            EXPECT_EQ(n, 1) << (te ? "TE" : "TM") << " sourceTFE repeated " << kOpNames[key.second];
    }
    VolumePair p;
    p.antenna->sourceTFH(false);
    const auto calls = countByCellAndOp(p.log);
    // Lines where an x face meets a z face: x = 9 or 30, z = 9 or 20 (antenna cells), y 10 .. 30.
    for (const std::int32_t x : {9, 30})
        for (const std::int32_t z : {9, 20})
            for (std::int32_t y = 10; y <= 30; ++y)
                EXPECT_EQ(calls.at({p.antenna->cellAt(x, y, z), My}), 2);
    // The converse: a cell that received the same call twice must lie on one of the four lines.
    for (const auto& [key, n] : calls)
        if (n == 2) {
            const Cell* c = key.first;
            bool onEdgeLine = false;
            for (const std::int32_t x : {9, 30})
                for (const std::int32_t z : {9, 20})
                    for (std::int32_t y = 10; y <= 30; ++y)
                        onEdgeLine |= c == p.antenna->cellAt(x, y, z);
            EXPECT_TRUE(onEdgeLine);
        }
}

// The components that the mode must not read are set to NaN, which survives the arithmetic, so a
// wrong read shows in the value received. TE may read Ey, Hx and Hz, and TM may read Hy, Ex and
// Ez.
TEST(VolumeInjection, ModeFollowsTheArgumentAndReadsOnlyItsComponents) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const bool te : {true, false}) {
        VolumePair p;
        for (Cell* c : p.wire->cells) (te ? c->Hy : c->Hx) = nan;
        for (Cell* c : p.wire->cells) (te ? c->Ex : c->Hz) = nan;
        for (Cell* c : p.wire->cells) (te ? c->Ez : c->Ey) = nan;
        p.wire->TE = !te;  // the argument decides, not the source world's flag
        p.antenna->sourceTFE(te);
        p.antenna->sourceTFH(te);
        // Without any calls the loop below would pass without having checked a value.
        ASSERT_FALSE(p.log.empty());
        for (const Call& c : p.log)
            ASSERT_FALSE(std::isnan(c.value)) << (te ? "TE" : "TM") << " read " << kOpNames[c.op];
        const auto ops = countByOp(p.log);
        for (const Op op :
             te ? std::vector<Op>{Jx, Jy, Jz, Mx, Mz} : std::vector<Op>{Jx, Jz, My, Mx, Mz})
            EXPECT_GT(ops.count(op), 0u) << kOpNames[op];
    }
}

// Neither world is given a source region. Each call ends the process, so each needs a child of its
// own.
TEST(Injection, WithoutSourceWorldEndsTheRun) {
    std::vector<Call> log;
    auto flat = recordingWorld<World2D>(4, 1, 4, log);
    auto volume = recordingWorld<World3D>(4, 4, 4, log);
    const std::function<void()> calls[] = {[&] { flat->sourceTFE(); }, [&] { flat->sourceTFH(); },
                                           [&] { volume->sourceTFE(true); },
                                           [&] { volume->sourceTFH(false); }};
    for (const auto& call : calls) {
        const auto r = runInChild(call);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "sourceTF called with no pointer to source. Exiting...");
    }
}

TEST(Injection, ReceivingPMLCellEndsTheRunWithItsMessage) {
    setGridSteps(1e-3, 1e-3, 1e-3, 1e-12);
    World2D layer, wire;
    auto vacuum = [](CellArena& arena, std::int32_t) { return arena.make<DielectricECell>(1.0); };
    buildLinked(layer, 10, 1, 10, vacuum);
    // The first call of the low z edge reads this cell, as the box starts at x = 2 and that end is
    // left out. Its value is 0.25 / 1e-3 = 250, the number in the expected message.
    layer.cellAt(3, 0, 2)->Hx = 0.25;
    buildLinked(wire, 10, 1, 10, [](CellArena& arena, std::int32_t) {
        return arena.make<PMLCell>(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
    });
    wire.TE = true;
    // With zero offsets the wire's cells have the layer's coordinates, so the call made from layer
    // cell (3, 0, 2) lands on a PML cell, which refuses it and ends the run.
    wire.setSourceRegion(&layer, 2, 7, 2, 7, 0, 0);
    const auto r = runInChild([&] { wire.sourceTFE(); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "addJy(250.000000) not defined in this cell.\n");
}

}  // namespace
