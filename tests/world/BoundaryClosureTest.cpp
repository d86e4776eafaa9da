// How each world is closed: the bricks behind its face cells, the 2-D walls, periodic x faces.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cells/DielectricECell.hpp"
#include "cells/PECBrick.hpp"
#include "cells/TEMBrick.hpp"
#include "support/GridSetup.hpp"
#include "support/RunCaptured.hpp"
#include "world/World2D.hpp"

namespace {

using testing_support::buildLinked;
using testing_support::runInChild;
using testing_support::setGridSteps;

CellMaker vacuum() {
    return [](CellArena& arena, std::int32_t) { return arena.make<DielectricECell>(1.0); };
}

// The world comes back with its cells linked to each other and its outer faces still open, so each
// test chooses how to close it.
template <class World>
std::unique_ptr<World> linkedWorld(std::int32_t nx, std::int32_t ny, std::int32_t nz) {
    setGridSteps(1e-3, 1e-3, 1e-3, 1e-12);
    auto w = std::make_unique<World>();
    buildLinked(*w, nx, ny, nz, vacuum());
    return w;
}

// Each comparison counts as 0 or 1, so the sum runs from 0 to 6. A brick must score exactly 1,
// which also catches a stray second link that a check of the expected link alone would miss.
int linkCount(const Cell* c) {
    return (c->backX != nullptr) + (c->backY != nullptr) + (c->backZ != nullptr) +
           (c->frontX != nullptr) + (c->frontY != nullptr) + (c->frontZ != nullptr);
}

// The closing line, printed on standard output.
template <class Close>
std::string printedBy(Close close) {
    testing::internal::CaptureStdout();
    close();
    return testing::internal::GetCapturedStdout();
}

// checkObjects in a child: a sound world passes silently.
void expectChecksPass(World3D& w) {
    // checkObjects ends the process when it finds a fault, so it runs in a fork and a failure
    // shows as an exit code instead of killing the test program.
    const auto r = runInChild([&] { w.checkObjects(); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

TEST(BoundaryClosure, World3DPutsOnePECBrickBehindEveryFaceCellInFaceOrder) {
    auto w = linkedWorld<World3D>(4, 3, 2);
    EXPECT_EQ(printedBy([&] { w->addBoundaryBricks(); }), "Adding boundary bricks for World3D.\n");
    // The z faces give 2 * 4 * 3 = 24 bricks, the x faces 2 * 3 * 2 = 12 and the y faces 2 * 4 * 2
    // = 16, together 52.
    ASSERT_EQ(w->numBricks, 52);
    ASSERT_EQ(w->bricks.size(), 52u);

    // Brick b, the cell it is linked to, and which link of the cell points back at it.
    struct Placement {
        int brick;
        int x, y, z;
        // The two links are opposite directions of the same axis: a cell that reaches its brick
        // through frontZ is reached from it through backZ. Member pointers let one loop check all
        // six faces.
        Cell* Cell::*cellLink;
        Cell* Cell::*brickLink;
    };
    // A brick's number is the start of its face plus outer index times inner extent plus inner
    // index. The faces start at 0, 12, 24, 30, 36 and 44. Cell (0,0,1) on low x is thus 24 + 1 * 3
    // + 0 = 27, and cell (3,2,1) on high y is 44 + 1 * 4 + 3 = 51.
    const Placement placements[] = {
        {0, 0, 0, 1, &Cell::frontZ, &Cell::backZ},  // high z: x outer, y inner
        {1, 0, 1, 1, &Cell::frontZ, &Cell::backZ},
        {3, 1, 0, 1, &Cell::frontZ, &Cell::backZ},
        {11, 3, 2, 1, &Cell::frontZ, &Cell::backZ},
        {12, 0, 0, 0, &Cell::backZ, &Cell::frontZ},  // low z
        {23, 3, 2, 0, &Cell::backZ, &Cell::frontZ},
        {24, 0, 0, 0, &Cell::backX, &Cell::frontX},  // low x: z outer, y inner
        {25, 0, 1, 0, &Cell::backX, &Cell::frontX},
        {27, 0, 0, 1, &Cell::backX, &Cell::frontX},
        {30, 3, 0, 0, &Cell::frontX, &Cell::backX},  // high x
        {35, 3, 2, 1, &Cell::frontX, &Cell::backX},
        {36, 0, 0, 0, &Cell::backY, &Cell::frontY},  // low y: z outer, x inner
        {37, 1, 0, 0, &Cell::backY, &Cell::frontY},
        {40, 0, 0, 1, &Cell::backY, &Cell::frontY},
        {44, 0, 2, 0, &Cell::frontY, &Cell::backY},  // high y
        {51, 3, 2, 1, &Cell::frontY, &Cell::backY},
    };
    for (const auto& p : placements) {
        SCOPED_TRACE("brick " + std::to_string(p.brick));
        Cell* brick = w->bricks[static_cast<std::size_t>(p.brick)];
        Cell* cell = w->cellAt(p.x, p.y, p.z);
        EXPECT_NE(dynamic_cast<PECBrick*>(brick), nullptr);
        EXPECT_EQ(cell->*p.cellLink, brick);
        EXPECT_EQ(brick->*p.brickLink, cell);
        EXPECT_EQ(linkCount(brick), 1);
    }
    // A corner cell lies on three faces at once and must get a separate brick for each of them.
    const Cell* corner = w->cellAt(0, 0, 0);
    EXPECT_EQ(corner->backZ, w->bricks[12]);
    EXPECT_EQ(corner->backX, w->bricks[24]);
    EXPECT_EQ(corner->backY, w->bricks[36]);
    for (std::int32_t b = 0; b < w->numBricks; ++b)
        EXPECT_EQ(linkCount(w->bricks[static_cast<std::size_t>(b)]), 1) << "brick " << b;
    expectChecksPass(*w);
}

TEST(BoundaryClosure, World2DGetsPECOnXAndZAndAWallOfItsPolarisationAboveAndBelowEveryCell) {
    for (const bool te : {true, false}) {
        SCOPED_TRACE(te ? "TE" : "TM");
        auto w = linkedWorld<World2D>(5, 1, 3);
        // The polarisation has to be set before the closing, because each wall takes its isTE from
        // the world when it is made.
        w->TE = te;
        EXPECT_EQ(printedBy([&] { w->addBoundaryBricks(); }),
                  "Adding boundary bricks for World2D.\n");
        // 2 (NX + NX NZ + NZ): 5 + 5 on the z faces, 3 + 3 on the x faces, 15 + 15 on the y faces.
        ASSERT_EQ(w->numBricks, 46);
        // The first 16 bricks are the 5 + 5 of the z faces and the 3 + 3 of the x faces; the walls
        // start after them.
        for (std::int32_t b = 0; b < 16; ++b)
            EXPECT_NE(dynamic_cast<PECBrick*>(w->bricks[static_cast<std::size_t>(b)]), nullptr);
        for (std::int32_t b = 16; b < 46; ++b) {
            auto* wall = dynamic_cast<TEMBrick*>(w->bricks[static_cast<std::size_t>(b)]);
            ASSERT_NE(wall, nullptr) << "brick " << b;
            EXPECT_EQ(wall->isTE, te);
        }
        // y = 0 is both y faces: the low-y bricks come first (z outer, x inner), then the high-y.
        EXPECT_EQ(w->cellAt(1, 0, 2)->backY, w->bricks[16 + 2 * 5 + 1]);
        // The high-y walls start at 16 + 5 * 3 = 31, and x = 1, z = 2 is number 2 * 5 + 1 = 11
        // within either wall face.
        EXPECT_EQ(w->cellAt(1, 0, 2)->frontY, w->bricks[31 + 2 * 5 + 1]);
        EXPECT_EQ(w->bricks[16 + 11]->frontY, w->cellAt(1, 0, 2));
        EXPECT_EQ(w->bricks[31 + 11]->backY, w->cellAt(1, 0, 2));
        // Ten z-face bricks and three low-x bricks come first; with one cell in y, z = 1 is then
        // the second high-x brick, number 14.
        EXPECT_EQ(w->cellAt(4, 0, 1)->frontX, w->bricks[10 + 3 + 1]);
        expectChecksPass(*w);
    }
}

TEST(BoundaryClosure, PeriodicWorldJoinsItsXFacesAndPutsNoBrickThere) {
    auto w = linkedWorld<World2D>(4, 1, 3);
    w->TE = false;
    EXPECT_EQ(printedBy([&] { w->addPeriodicBoundaryBricks(); }),
              "Adding periodic boundary bricks for World2D.\n");
    // 2 NX (NY + NZ): 4 + 4 on the z faces, then 12 + 12 walls.
    ASSERT_EQ(w->numBricks, 32);
    for (std::int32_t b = 0; b < 8; ++b)
        EXPECT_NE(dynamic_cast<PECBrick*>(w->bricks[static_cast<std::size_t>(b)]), nullptr);
    for (std::int32_t b = 8; b < 32; ++b)
        EXPECT_NE(dynamic_cast<TEMBrick*>(w->bricks[static_cast<std::size_t>(b)]), nullptr);
    EXPECT_EQ(w->cellAt(2, 0, 0)->backZ, w->bricks[4 + 2]);
    // The walls follow the eight z-face bricks directly, as there are no x bricks between: z = 1,
    // x = 2 gives 8 + 1 * 4 + 2 = 14.
    EXPECT_EQ(w->cellAt(2, 0, 1)->backY, w->bricks[8 + 4 + 2]);
    for (std::int32_t z = 0; z < 3; ++z) {
        EXPECT_EQ(w->cellAt(0, 0, z)->backX, w->cellAt(3, 0, z));
        EXPECT_EQ(w->cellAt(3, 0, z)->frontX, w->cellAt(0, 0, z));
    }
    expectChecksPass(*w);
}

TEST(BoundaryClosure, PeriodicWorldOneCellWideIsItsOwnXNeighbour) {
    auto w = linkedWorld<World2D>(1, 1, 4);
    w->TE = true;
    printedBy([&] { w->addPeriodicBoundaryBricks(); });
    // With NX = 1 this is 10: one brick on each z face and four walls on each y face. The
    // wrap-around joins x = 0 to x = NX - 1, which here is the same cell.
    EXPECT_EQ(w->numBricks, 2 * 1 * (1 + 4));
    for (std::int32_t z = 0; z < 4; ++z) {
        Cell* c = w->cellAt(0, 0, z);
        EXPECT_EQ(c->backX, c);
        EXPECT_EQ(c->frontX, c);
    }
    expectChecksPass(*w);
}

TEST(BoundaryClosure, WorldWithoutCellsGetsNoBricks) {
    // Face areas alone would still ask for 2 * 3 * 2 = 12 bricks on the x faces, though there is
    // no cell to link them to, so an empty world has to be handled as a case of its own.
    auto w = linkedWorld<World3D>(0, 3, 2);
    printedBy([&] { w->addBoundaryBricks(); });
    EXPECT_EQ(w->numBricks, 0);
    EXPECT_TRUE(w->bricks.empty());
    auto flat = linkedWorld<World2D>(0, 1, 5);
    printedBy([&] { flat->addPeriodicBoundaryBricks(); });
    EXPECT_EQ(flat->numBricks, 0);
}

}  // namespace
