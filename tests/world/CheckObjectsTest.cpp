// checkObjects on closed worlds: the first fault it reports, parameters, then cells, then bricks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "cells/DielectricECell.hpp"
#include "support/GridSetup.hpp"
#include "support/RunCaptured.hpp"
#include "world/World2D.hpp"

namespace {

using testing_support::buildLinked;
using testing_support::runInChild;
using testing_support::setGridSteps;

// NaN compares unequal even to itself, which the case with NaN on both sides relies on.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Unlike the neighbour messages in the cases below, this one ends without a newline, and the
// comparison is exact.
const char* const kWrongParameters = "Objects with wrong parameters exist. Exiting...";

// A closed 4 x 3 x 2 world (52 bricks) or a closed 2-D world of 3 x 1 x 2 (TE walls from brick 10).
std::unique_ptr<World3D> closedWorld(bool flat) {
    // Setting the steps anew for each world also undoes a case that changed the process-wide
    // gDelT, so one case's damage does not reach the next.
    setGridSteps(1e-3, 2e-3, 3e-3, 1e-12);
    std::unique_ptr<World3D> w;
    if (flat) {
        auto w2 = std::make_unique<World2D>();
        w2->TE = true;
        w = std::move(w2);
    } else {
        w = std::make_unique<World3D>();
    }
    // The flat world has 3 + 3 bricks on its z faces and 2 + 2 on its x faces, which puts its
    // first wall at 10.
    buildLinked(*w, flat ? 3 : 4, flat ? 1 : 3, 2,
                [](CellArena& arena, std::int32_t) { return arena.make<DielectricECell>(1.0); });
    // The closing line is swallowed here, so that a case compares what checkObjects prints and
    // nothing else.
    testing::internal::CaptureStdout();
    w->addBoundaryBricks();
    testing::internal::GetCapturedStdout();
    return w;
}

// The damage is done to a world that is already closed and sound, so the expected text comes from
// that damage alone.
struct Case {
    const char* name;
    bool flat;
    std::function<void(World3D&)> damage;
    std::string expected;  // the whole standard output
};

TEST(CheckObjects, ReportsTheFirstFaultCheckingParametersThenCellsThenBricks) {
    const Case cases[] = {
        {"grid step differs from its process-wide copy", false, [](World3D& w) { w.delY = 2.5e-3; },
         kWrongParameters},
        {"time step differs", false, [](World3D&) { gDelT = 2e-12; }, kWrongParameters},
        {"NaN on both sides still differs", false,
         [](World3D& w) {
             w.delT = kNaN;
             gDelT = kNaN;
         },
         kWrongParameters},
        {"parameters are checked before the first cell's links", false,
         [](World3D& w) {
             w.delX = 0.0;
             w.cellAt(0, 0, 0)->backX = nullptr;
         },
         kWrongParameters},
        {"cell index becomes (x, y, z), x fastest", false,
         [](World3D& w) { w.cellAt(1, 2, 1)->frontY = nullptr; },
         "Neighbour Problem at Cell (1,2,1): No frontY . Exiting...\n"},
        {"a broken cell is reported before a broken brick", false,
         [](World3D& w) {
             // Both a brick and a cell are broken, yet the expected text names the cell alone. The
             // cell's two missing links are gathered into one line, backZ before frontX, and not
             // reported one by one.
             w.bricks[3]->frontX = w.cellAt(0, 0, 0);
             w.cellAt(3, 0, 1)->backZ = nullptr;
             w.cellAt(3, 0, 1)->frontX = nullptr;
         },
         "Neighbour Problem at Cell (3,0,1): No backZ No frontX . Exiting...\n"},
        {"a brick is named by its index across the faces", false,
         [](World3D& w) { w.bricks[30]->frontZ = w.cellAt(3, 0, 1); },
         "Neighbour Problem at PECBrick (30). Exiting...\n"},
        {"a brick that lost its link", false, [](World3D& w) { w.bricks[51]->backY = nullptr; },
         "Neighbour Problem at PECBrick (51). Exiting...\n"},
        {"a wall brick of a 2-D world", true,
         [](World3D& w) { w.bricks[12]->backY = w.cellAt(2, 0, 0); },
         "Neighbour Problem at TEBrick (12). Exiting...\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = closedWorld(c.flat);
        c.damage(*w);
        // The fork happens after the damage, so the child inherits both the damaged world and any
        // changed process-wide step. The exit with code 1 ends the child only.
        const auto r = runInChild([&] { w->checkObjects(); });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(CheckObjects, WorldWithoutCellsSkipsTheParameterComparison) {
    setGridSteps(1e-3, 1e-3, 1e-3, 1e-12);
    World3D empty;
    // The world's delX of 5.0 disagrees with the process-wide 1e-3, which would be a fault if the
    // world had cells.
    empty.delX = 5.0;
    const auto r = runInChild([&] { empty.checkObjects(); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

}  // namespace
