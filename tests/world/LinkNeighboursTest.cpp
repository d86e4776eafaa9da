// Each cell linked to its six neighbours, and the cells made and stored in linear index order.
#include <gtest/gtest.h>

#include "cells/DielectricECell.hpp"
#include "support/GridSetup.hpp"

namespace {

using testing_support::buildLinked;
using testing_support::setGridSteps;

CellMaker vacuum() {
    return [](CellArena& arena, std::int32_t) { return arena.make<DielectricECell>(1.0); };
}

TEST(LinkNeighbours, MiddleCellHasAllSixLinksAndCornerThreeInward) {
    setGridSteps(1e-3, 1e-3, 1e-3, 1e-12);
    World3D w;
    buildLinked(w, 3, 3, 3, vacuum());
    const Cell* mid = w.cellAt(1, 1, 1);
    EXPECT_EQ(mid->backX, w.cellAt(0, 1, 1));
    EXPECT_EQ(mid->frontX, w.cellAt(2, 1, 1));
    EXPECT_EQ(mid->backY, w.cellAt(1, 0, 1));
    EXPECT_EQ(mid->frontY, w.cellAt(1, 2, 1));
    EXPECT_EQ(mid->backZ, w.cellAt(1, 1, 0));
    EXPECT_EQ(mid->frontZ, w.cellAt(1, 1, 2));

    const Cell* corner = w.cellAt(0, 0, 0);
    EXPECT_EQ(corner->backX, nullptr);
    EXPECT_EQ(corner->backY, nullptr);
    EXPECT_EQ(corner->backZ, nullptr);
    EXPECT_EQ(corner->frontX, w.cellAt(1, 0, 0));
    EXPECT_EQ(corner->frontY, w.cellAt(0, 1, 0));
    EXPECT_EQ(corner->frontZ, w.cellAt(0, 0, 1));
}

TEST(LinkNeighbours, SingleCellAxisGetsNoLinks) {
    setGridSteps(1e-3, 1e-3, 1e-3, 1e-12);
    World3D w;
    buildLinked(w, 1, 1, 4, vacuum());
    for (std::int32_t z = 0; z < 4; ++z) {
        const Cell* c = w.cellAt(0, 0, z);
        EXPECT_EQ(c->backX, nullptr);
        EXPECT_EQ(c->frontX, nullptr);
        EXPECT_EQ(c->backY, nullptr);
        EXPECT_EQ(c->frontY, nullptr);
    }
    EXPECT_EQ(w.cellAt(0, 0, 2)->backZ, w.cellAt(0, 0, 1));
}

TEST(CreateCells, CellsComeInLinearIndexOrderAndLieInOrderInMemory) {
    setGridSteps(1e-3, 1e-3, 1e-3, 1e-12);
    World3D w;
    std::vector<std::int32_t> seen;
    w.createCells(4, 3, 2, [&](CellArena& arena, std::int32_t j) {
        seen.push_back(j);
        return arena.make<DielectricECell>(1.0);
    });
    ASSERT_EQ(seen.size(), 24u);
    for (std::int32_t j = 0; j < 24; ++j) EXPECT_EQ(seen[j], j);
    EXPECT_EQ(w.cellAt(1, 0, 0), w.cells[1]);
    EXPECT_EQ(w.cellAt(0, 1, 0), w.cells[4]);
    EXPECT_EQ(w.cellAt(0, 0, 1), w.cells[12]);
    for (std::size_t j = 1; j < w.cells.size(); ++j)
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(w.cells[j - 1]),
                  reinterpret_cast<std::uintptr_t>(w.cells[j]));
}

}  // namespace

namespace {

// A map with a zero extent has no cells whatever its other extents: linking must not walk them.
// A damaged file declared 12 x 43561217 x 0, which took a minute in a sanitizer build; with these
// extents a walk would take hours and the test would run into its time limit.
TEST(LinkNeighbours, AWorldWithAZeroExtentHasNothingToLink) {
    World3D w;
    w.createCells(12, 178956970, 0,
                  [](CellArena& a, std::int32_t) -> Cell* { return a.make<DielectricECell>(1.0); });
    w.linkNeighbours();
    EXPECT_TRUE(w.cells.empty());
}

}  // namespace
