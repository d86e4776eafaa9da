// What every cell class inherits: the missing-link check, refused injections, checkBrick's notice.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/PECBrick.hpp"
#include "cells/PMLCell.hpp"
#include "cells/TEMBrick.hpp"
#include "support/GridSetup.hpp"
#include "support/RunCaptured.hpp"

namespace {

using testing_support::runInChild;

// Sets the global cell spacings to 1 mm and the time step to 1 ps before each test builds its
// cells. Calls that may end the process go through runInChild, so an exit ends only the child and
// the test can compare the exit code and the whole printed text.
class CellDefaults : public ::testing::Test {
protected:
    void SetUp() override { testing_support::setGridSteps(1e-3, 1e-3, 1e-3, 1e-12); }
};

TEST_F(CellDefaults, FreshCellListsAllSixMissingLinksInOrder) {
    DielectricECell cell(1.0);
    const auto r = runInChild([&] { cell.checkNeighbours(1, 2, 3); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              "Neighbour Problem at Cell (1,2,3): No backX No backY No backZ No frontX No frontY "
              "No frontZ . Exiting...\n");
}

// Links are set from a mask (bit order backX, backY, backZ, frontX, frontY, frontZ); some point to
// a brick, some to a grid cell, which checkNeighbours must not tell apart.
TEST_F(CellDefaults, CheckNeighboursNamesExactlyTheMissingLinks) {
    struct Case {
        unsigned setMask;
        const char* expected;  // nullptr: passes silently
    };
    // Bit 0 is the rightmost digit, so 0b011110 leaves out bits 0 and 5, backX and frontZ. The
    // message names the gaps in link order, back before front.
    const Case cases[] = {
        {0b101111, "Neighbour Problem at Cell (4,0,9): No frontY . Exiting...\n"},
        {0b011110, "Neighbour Problem at Cell (4,0,9): No backX No frontZ . Exiting...\n"},
        {0b111000, "Neighbour Problem at Cell (4,0,9): No backX No backY No backZ . Exiting...\n"},
        {0b111111, nullptr},
    };
    PECBrick brick;
    DielectricECell other(1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setMask);
        DielectricECell cell(2.0);
        Cell** links[] = {&cell.backX,  &cell.backY,  &cell.backZ,
                          &cell.frontX, &cell.frontY, &cell.frontZ};
        // Even bits (backX, backZ, frontY) get the brick and odd ones the grid cell. The cast
        // gives both arms of the conditional the common type Cell*, as neither cell class converts
        // to the other.
        for (int b = 0; b < 6; ++b)
            if (c.setMask & (1u << b))
                *links[b] = (b % 2 == 0) ? static_cast<Cell*>(&brick) : &other;
        const auto r = runInChild([&] { cell.checkNeighbours(4, 0, 9); });
        if (c.expected) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, c.expected);
        } else {
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, "");
        }
    }
}

// Classes that take no TF/SF injection end the run with the value in six-decimal form.
TEST_F(CellDefaults, InjectionIntoCellWithoutItEndsTheRunWithTheValue) {
    struct Case {
        const char* name;
        // Taken from Cell, so one table serves every class; a call through it still dispatches to
        // the override of the actual cell, if there is one.
        void (Cell::*inject)(double);
        double value;
        const char* expected;
    };
    // The last two values are below half a unit of the sixth decimal: 1e-7 prints as 0.000000, and
    // -4e-7 also rounds to zero but keeps its sign.
    const Case cases[] = {
        {"addJx", &Cell::addJx, 0.5, "addJx(0.500000) not defined in this cell.\n"},
        {"addJy", &Cell::addJy, -1.25, "addJy(-1.250000) not defined in this cell.\n"},
        {"addJz", &Cell::addJz, 1.0, "addJz(1.000000) not defined in this cell.\n"},
        {"addMx", &Cell::addMx, 1234.5, "addMx(1234.500000) not defined in this cell.\n"},
        {"addMy", &Cell::addMy, 1e-7, "addMy(0.000000) not defined in this cell.\n"},
        {"addMz", &Cell::addMz, -4e-7, "addMz(-0.000000) not defined in this cell.\n"},
    };
    const std::function<std::unique_ptr<Cell>()> makers[] = {
        [] { return std::make_unique<PMLCell>(0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0); },
        [] { return std::make_unique<PECBrick>(); },
        [] { return std::make_unique<TEMBrick>("TE"); },
        [] { return std::make_unique<TEMBrick>("TM"); },
    };
    for (const auto& make : makers) {
        for (const Case& c : cases) {
            std::unique_ptr<Cell> cell = make();
            // Dereferencing makes typeid report the class made rather than Cell; the spelling of
            // the name depends on the compiler and serves only to label a failure.
            SCOPED_TRACE(std::string(typeid(*cell).name()) + " " + c.name);
            const auto r = runInChild([&] {
                (cell.get()->*c.inject)(c.value);
                // Reached only if the injection comes back; the extra text would then fail the
                // exact comparison of the output below.
                std::printf("returned\n");
            });
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, c.expected);
        }
    }
}

// On a material cell checkBrick is only a notice; the caller carries on.
TEST_F(CellDefaults, CheckBrickOnMaterialCellPrintsNoticeAndReturns) {
    const double none[1] = {0.0};
    const std::function<std::unique_ptr<Cell>()> makers[] = {
        [] { return std::make_unique<DielectricECell>(1.0); },
        [&] { return std::make_unique<LorentzCell>(0, none, none, none); },
        [] { return std::make_unique<PMLCell>(1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0); },
    };
    for (const auto& make : makers) {
        std::unique_ptr<Cell> cell = make();
        SCOPED_TRACE(typeid(*cell).name());
        const auto r = runInChild([&] {
            // Two calls show that the first one returns, and the different numbers show that the
            // notice prints its argument.
            cell->checkBrick(7);
            cell->checkBrick(3);
            std::printf("carried on\n");
        });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out,
                  "7 - This method should be called from brick cells.\n"
                  "3 - This method should be called from brick cells.\n"
                  "carried on\n");
    }
}

}  // namespace
