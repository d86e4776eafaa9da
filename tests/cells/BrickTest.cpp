// PEC and TEM bricks: the links each needs, the types a TEMBrick takes, what a wall clears.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cells/DielectricECell.hpp"
#include "cells/PECBrick.hpp"
#include "cells/TEMBrick.hpp"
#include "support/GridSetup.hpp"
#include "support/RunCaptured.hpp"

namespace {

using testing_support::runInChild;

// The order carries meaning: l % 3 is the axis and (l + 3) % 6 the opposite link, so BackY = 1
// lies on axis 1 and faces FrontY = 4. The names in nameOf and the flags in the link test follow
// the same order.
enum Link { BackX, BackY, BackZ, FrontX, FrontY, FrontZ };

// Returns a reference to the pointer itself, so that a test can set the link by assigning to the
// result.
Cell*& linkOf(Cell& c, Link l) {
    switch (l) {
        case BackX:
            return c.backX;
        case BackY:
            return c.backY;
        case BackZ:
            return c.backZ;
        case FrontX:
            return c.frontX;
        case FrontY:
            return c.frontY;
        default:
            return c.frontZ;
    }
}

const char* nameOf(Link l) {
    static const char* const names[] = {"backX", "backY", "backZ", "frontX", "frontY", "frontZ"};
    return names[l];
}

class Bricks : public ::testing::Test {
protected:
    // The two cells below are members, so they are constructed before the grid steps are set here.
    void SetUp() override { testing_support::setGridSteps(1e-3, 1e-3, 1e-3, 1e-12); }
    DielectricECell neighbour{1.0};
    DielectricECell another{1.0};
};

TEST_F(Bricks, PECBrickNeedsExactlyOneLink) {
    for (int l = BackX; l <= FrontZ; ++l) {
        SCOPED_TRACE(nameOf(Link(l)));
        PECBrick brick;
        linkOf(brick, Link(l)) = &neighbour;
        // A failed check ends the process, so it runs in a child whose exit code and output can be
        // examined. A passing check returns silently, which gives code 0 and no output.
        const auto r = runInChild([&] { brick.checkBrick(4); });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
    }

    PECBrick lonely;
    auto r = runInChild([&] { lonely.checkBrick(5); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Neighbour Problem at PECBrick (5). Exiting...\n");

    // One front and one back link on different axes, so that the check must count across all links
    // and not per axis or side.
    PECBrick twice;
    twice.frontX = &neighbour;
    twice.backZ = &another;
    r = runInChild([&] { twice.checkBrick(12); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Neighbour Problem at PECBrick (12). Exiting...\n");
}

// Only the two y links count for a TEMBrick; the x and z links are not looked at.
TEST_F(Bricks, TEMBrickCountsOnlyItsYLinks) {
    struct Case {
        const char* type;
        std::array<bool, 6> set;  // backX, backY, backZ, frontX, frontY, frontZ
        const char* expected;     // nullptr: passes
    };
    // The first two rows pass with one y link each, the first despite an x link beside it. The
    // others fail for having no y link, with or without x and z links, or for having both.
    const Case cases[] = {
        {"TE", {false, true, false, true, false, false}, nullptr},
        {"TM", {false, false, false, false, true, false}, nullptr},
        {"TM",
         {true, false, true, false, false, false},
         "Neighbour Problem at TMBrick (2). Exiting...\n"},
        {"TM",
         {false, true, false, false, true, false},
         "Neighbour Problem at TMBrick (2). Exiting...\n"},
        {"TE",
         {false, true, false, false, true, false},
         "Neighbour Problem at TEBrick (2). Exiting...\n"},
        {"TE",
         {false, false, false, false, false, false},
         "Neighbour Problem at TEBrick (2). Exiting...\n"},
    };
    for (const Case& c : cases) {
        TEMBrick brick(c.type);
        std::string trace = c.type;
        for (int l = BackX; l <= FrontZ; ++l)
            if (c.set[l]) {
                // Odd links get one cell and even links the other, so backY (1) and frontY (4)
                // point to different cells when both are set.
                linkOf(brick, Link(l)) = l % 2 ? &neighbour : &another;
                trace += std::string(" ") + nameOf(Link(l));
            }
        SCOPED_TRACE(trace);
        const auto r = runInChild([&] { brick.checkBrick(2); });
        EXPECT_EQ(r.exitCode, c.expected ? 1 : 0);
        EXPECT_EQ(r.out, c.expected ? c.expected : "");
    }
}

TEST_F(Bricks, TEMBrickRefusesAnyTypeButExactTEOrTM) {
    for (const char* type : {"te", "tm", "TE ", "Te", ""}) {
        SCOPED_TRACE(std::string("'") + type + "'");
        // The refusal comes from the constructor, so the brick has to be made inside the child. If
        // the constructor returned, the printed word would appear in the output and the comparison
        // below would fail.
        const auto r = runInChild([&] {
            TEMBrick brick(type);
            std::printf("made\n");
        });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out,
                  std::string("TEMBrick does not understand type ") + type + ". Exiting...\n");
    }
}

// Two cells next to each other along the link's axis, every component nonzero; one brick touches
// either the low cell (its link to it is a front link) or the high cell (a back link). After each
// half-step the brick's action must clear exactly the listed components of that cell and nothing
// else anywhere, and the brick's own fields stay 0.0.
TEST_F(Bricks, WallActionClearsExactlyTheListedComponents) {
    enum Kind { PEC, TE, TM };
    // Bit k stands for the k-th entry of the field arrays below, so Ey | Ez | Hx = 2 + 4 + 8 = 14
    // means entries 1, 2 and 3.
    enum Comp : unsigned { Ex = 1, Ey = 2, Ez = 4, Hx = 8, Hy = 16, Hz = 32, All = 63 };
    struct Case {
        Kind kind;
        Link link;
        unsigned cleared;
    };
    // Across a front link a PEC brick clears the E components tangential to the wall and the H
    // component normal to it; across a back link it clears all six. TE acts only on its front y
    // link and TM only on its back y link, and the rows with 0 check that other links leave the
    // cell alone.
    const Case cases[] = {
        {PEC, FrontX, Ey | Ez | Hx},
        {PEC, FrontY, Ex | Ez | Hy},
        {PEC, FrontZ, Ex | Ey | Hz},
        {PEC, BackX, All},
        {PEC, BackY, All},
        {PEC, BackZ, All},
        {TE, FrontY, Ex | Ez | Hy},
        {TE, BackY, 0},
        {TE, FrontX, 0},
        {TE, BackZ, 0},
        {TM, BackY, Ey | Hx | Hz},
        {TM, FrontY, 0},
        {TM, BackX, 0},
        {TM, FrontZ, 0},
    };
    const char* const kindNames[] = {"PEC", "TE", "TM"};
    for (const Case& c : cases) {
        // Each half-step gets a new world and brick, so neither check can profit from what the
        // other cleared.
        for (const bool hHalf : {false, true}) {
            SCOPED_TRACE(std::string(kindNames[c.kind]) + " " + nameOf(c.link) +
                         (hHalf ? " updateH" : " updateE"));
            const int axis = c.link % 3;
            World3D world;
            testing_support::buildLinked(
                world, axis == 0 ? 2 : 1, axis == 1 ? 2 : 1, axis == 2 ? 2 : 1,
                [](CellArena& arena, std::int32_t) { return arena.make<DielectricECell>(1.0); });
            for (std::int32_t i = 0; i < 2; ++i) {
                Cell* cell = world.cells[i];
                double* f[] = {&cell->Ex, &cell->Ey, &cell->Ez, &cell->Hx, &cell->Hy, &cell->Hz};
                // All twelve values differ, 11 to 16 in the low cell and 21 to 26 in the high one,
                // so a change to the wrong cell or a swap of components shows.
                for (int k = 0; k < 6; ++k) *f[k] = 10.0 * (i + 1) + k + 1;
            }
            std::unique_ptr<Cell> brick;
            if (c.kind == PEC)
                brick = std::make_unique<PECBrick>();
            else
                brick = std::make_unique<TEMBrick>(c.kind == TE ? "TE" : "TM");
            const bool touchesLowCell = c.link >= FrontX;
            Cell* touched = world.cells[touchesLowCell ? 0 : 1];
            linkOf(*brick, c.link) = touched;
            // The link must hold from both sides. A brick with FrontX (3) set becomes the low
            // cell's backX, as (3 + 3) % 6 = 0.
            linkOf(*touched, Link((c.link + 3) % 6)) = brick.get();

            if (hHalf)
                brick->updateH();
            else
                brick->updateE();

            for (std::int32_t i = 0; i < 2; ++i) {
                const Cell* cell = world.cells[i];
                const double f[] = {cell->Ex, cell->Ey, cell->Ez, cell->Hx, cell->Hy, cell->Hz};
                for (int k = 0; k < 6; ++k) {
                    // Components outside the mask, and the whole of the other cell, must keep
                    // their starting values. Exact comparison works because a value is either left
                    // alone or set to zero.
                    const bool clear = cell == touched && (c.cleared & (1u << k));
                    EXPECT_EQ(f[k], clear ? 0.0 : 10.0 * (i + 1) + k + 1)
                        << "cell " << i << " component " << k;
                }
            }
            for (double f : {brick->Ex, brick->Ey, brick->Ez, brick->Hx, brick->Hy, brick->Hz})
                EXPECT_EQ(f, 0.0);
        }
    }
}

}  // namespace
