#include <gtest/gtest.h>

#include "cells/DielectricECell.hpp"
#include "cells/PMLCell.hpp"
#include "support/GridSetup.hpp"
#include "support/RunCaptured.hpp"

namespace {

using testing_support::runInChild;

TEST(CheckNeighbours, FreshCellListsAllSixMissingLinksInOrder) {
    testing_support::setGridSteps(1e-3, 1e-3, 1e-3, 1e-12);
    DielectricECell cell(1.0);
    const auto r = runInChild([&] { cell.checkNeighbours(1, 2, 3); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              "Neighbour Problem at Cell (1,2,3): No backX No backY No backZ No frontX No frontY "
              "No frontZ . Exiting...\n");
}

}  // namespace
