// The placement of the three worlds on each other: the offsets found and the worlds refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "coupling/AlignWorlds.hpp"
#include "support/RunCaptured.hpp"

namespace {

using testing_support::runInChild;

// Alignment reads only the sizes and PML counts, so the worlds here have no cells.
struct Sizes {
    // Sizes count the PML on both sides, so an interior is n - 2 * pml: 100 - 2 * 10 = 80 along
    // the layer's x. The initialisers below are positional, sizes first and then PML counts.
    std::int32_t nx, ny, nz, pmlX, pmlY, pmlZ;
};

// Takes the plane worlds as well, since they bind to the same base reference. They are given ny =
// 1 and no PML along y.
void shape(World3D& w, const Sizes& s) {
    w.NX = s.nx;
    w.NY = s.ny;
    w.NZ = s.nz;
    w.nPMLx = s.pmlX;
    w.nPMLy = s.pmlY;
    w.nPMLz = s.pmlZ;
}

// The worlds of the worked example: interiors 80 x 60 (layer), 40 x 30 (wire), 24 x 24 x 14.
const Sizes kLayer{100, 1, 80, 10, 0, 10};
const Sizes kWire{60, 1, 50, 10, 0, 10};
const Sizes kAntenna{40, 40, 30, 8, 8, 8};

// The regions that alignWorlds fills in hold pointers to the source worlds, and the tests compare
// them with the addresses of these members. The struct is therefore passed by reference, as a copy
// would have other addresses.
struct Worlds {
    World2D layer, wire;
    World3D antenna;
    // The mode goes to both plane worlds, so the tests never run with two flags that disagree.
    Worlds(const Sizes& l, const Sizes& w, const Sizes& a, bool te = true) {
        shape(layer, l);
        shape(wire, w);
        shape(antenna, a);
        layer.TE = wire.TE = te;
    }
};

// The boxes are in the cells of the source world, and adding the offset gives the receiving
// world's cell. Layer x 36 .. 64 with offset -20 is wire x 16 .. 44, and wire x 19 .. 41 with
// offset -10 is antenna x 9 .. 31.
void expectExampleRegions(const Worlds& w) {
    EXPECT_EQ(w.wire.sourceRegion.sourceWorld, &w.layer);
    EXPECT_EQ(w.wire.sourceRegion.box.tfX0, 36);
    EXPECT_EQ(w.wire.sourceRegion.box.tfX1, 64);
    EXPECT_EQ(w.wire.sourceRegion.box.tfZ0, 31);
    EXPECT_EQ(w.wire.sourceRegion.box.tfZ1, 49);
    EXPECT_EQ(w.wire.sourceRegion.box.offX, -20);
    EXPECT_EQ(w.wire.sourceRegion.box.offZ, -15);
    EXPECT_EQ(w.wire.sourceRegion.box.tfY0, 0);
    EXPECT_EQ(w.wire.sourceRegion.box.tfY1, 0);
    EXPECT_EQ(w.wire.sourceRegion.box.offY, 0);

    EXPECT_EQ(w.antenna.sourceRegion.sourceWorld, &w.wire);
    EXPECT_EQ(w.antenna.sourceRegion.box.tfX0, 19);
    EXPECT_EQ(w.antenna.sourceRegion.box.tfX1, 41);
    EXPECT_EQ(w.antenna.sourceRegion.box.tfY0, 9);
    EXPECT_EQ(w.antenna.sourceRegion.box.tfY1, 31);
    EXPECT_EQ(w.antenna.sourceRegion.box.tfZ0, 19);
    EXPECT_EQ(w.antenna.sourceRegion.box.tfZ1, 31);
    EXPECT_EQ(w.antenna.sourceRegion.box.offX, -10);
    EXPECT_EQ(w.antenna.sourceRegion.box.offY, 0);
    EXPECT_EQ(w.antenna.sourceRegion.box.offZ, -10);

    // The layer is the outermost world and is fed by no other.
    EXPECT_EQ(w.layer.sourceRegion.sourceWorld, nullptr);
}

TEST(AlignWorlds, CentresTheAntennaInTheWireAndTheLayer) {
    for (const bool te : {true, false}) {
        Worlds w(kLayer, kWire, kAntenna, te);
        testing::internal::CaptureStdout();
        alignWorlds(w.layer, w.wire, w.antenna);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing printed on success";
        expectExampleRegions(w);
    }
}

// The differences along z are now 29 and 21, yet the regions stay those of nz = 50. Halving each
// size first gives this, as 51 / 2 = 25 and 25 - 40 = -15, while halving the difference would give
// 29 / 2 = 14.
TEST(AlignWorlds, OddDifferenceAlongZIsNotTested) {
    Sizes wire = kWire;
    wire.nz = 51;
    Worlds w(kLayer, wire, kAntenna);
    alignWorlds(w.layer, w.wire, w.antenna);
    expectExampleRegions(w);
}

struct Refusal {
    const char* name;
    Sizes layer, wire, antenna;
    std::string message;
    // Left empty when both modes end with the same message.
    std::string tmMessage = "";  // when TM mode reaches the bound from the other side
};

TEST(AlignWorlds, RefusesWorldsThatCannotBeCentredOrThatABoxWouldOverrun) {
    // This message has no newline at its end, unlike those about the boxes, and the output is
    // compared whole.
    const std::string symmetry =
        "Broken symmetry. Size difference is not zero modulo 2. Exiting...";
    // The cell numbers follow from the centring. A layer of 28 under a wire of 60 has offset 30 -
    // 14 = 16, so the box at wire x 16 .. 44 needs layer x 0 .. 28, one cell too many. With 26
    // cells it needs -1 .. 27, and the low side is the one named.
    const Refusal cases[] = {
        {"wire and antenna differ by an odd number along x",
         kLayer,
         {61, 1, 50, 10, 0, 10},
         kAntenna,
         symmetry},
        {"layer and wire differ by an odd number along x",
         {101, 1, 80, 10, 0, 10},
         kWire,
         kAntenna,
         symmetry},
        {"a negative odd difference is odd", kLayer, kWire, {57, 40, 30, 8, 8, 8}, symmetry},
        {"layer too narrow above the wire's box",
         {28, 1, 80, 0, 0, 10},
         kWire,
         kAntenna,
         "TF/SF box of the wire world needs layer cell x = 28, outside that world's cells "
         "x = 0 .. 27. Exiting...\n"},
        {"layer too narrow below the wire's box",
         {26, 1, 80, 0, 0, 10},
         kWire,
         kAntenna,
         "TF/SF box of the wire world needs layer cell x = -1, outside that world's cells "
         "x = 0 .. 25. Exiting...\n"},
        {"layer too low for the wire's box",
         {100, 1, 18, 10, 0, 0},
         kWire,
         kAntenna,
         "TF/SF box of the wire world needs layer cell z = 18, outside that world's cells "
         "z = 0 .. 17. Exiting...\n"},
        {"wire interior narrower than the antenna's",
         kLayer,
         {20, 1, 50, 0, 0, 10},
         kAntenna,
         "TF/SF box of the wire world needs wire cell x = -4, outside that world's cells "
         "x = 0 .. 19. Exiting...\n"},
        {"wire interior lower than the antenna's",
         kLayer,
         {60, 1, 15, 10, 0, 0},
         kAntenna,
         "TF/SF box of the wire world needs wire cell z = -2, outside that world's cells "
         "z = 0 .. 14. Exiting...\n"},
        {"antenna without interior along y",
         kLayer,
         kWire,
         {40, 2, 30, 8, 1, 8},
         "TF/SF box of the antenna world needs antenna cell y = 2, outside that world's cells "
         "y = 0 .. 1. Exiting...\n",
         "TF/SF box of the antenna world needs antenna cell y = -1, outside that world's cells "
         "y = 0 .. 1. Exiting...\n"},
    };
    for (const auto& c : cases) {
        for (const bool te : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (te ? ", TE" : ", TM"));
            Worlds w(c.layer, c.wire, c.antenna, te);
            // A refusal ends the process, so each case runs in a child and the loop can go on to
            // the next.
            const auto r = runInChild([&] {
                alignWorlds(w.layer, w.wire, w.antenna);
                // Reaching here would mean the worlds were accepted.
                std::printf("aligned");
            });
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, te || c.tmMessage.empty() ? c.message : c.tmMessage);
        }
    }
}

TEST(AlignWorlds, AcceptsTheSmallestWorldsTheBoxesFit) {
    // The wire's box reaches two cells below the footprint and three above. Along z the worlds
    // are exactly that big; along x the parity test leaves one cell to spare below.
    Worlds w({30, 1, 19, 0, 0, 0}, {30, 1, 19, 0, 0, 0}, {24, 24, 14, 0, 0, 0});
    alignWorlds(w.layer, w.wire, w.antenna);
    // 24 cells centred in 30 cover wire x 3 .. 26, so the box runs from 3 - 2 = 1 to 26 + 3 = 29,
    // the last cell.
    EXPECT_EQ(w.wire.sourceRegion.box.tfX0, 1);
    EXPECT_EQ(w.wire.sourceRegion.box.tfX1, 29);
    // Along z, 14 cells in 19 start at 9 - 7 = 2 and end at 15, which gives 0 .. 18 and uses every
    // cell.
    EXPECT_EQ(w.wire.sourceRegion.box.tfZ0, 0);
    EXPECT_EQ(w.wire.sourceRegion.box.tfZ1, 18);
    EXPECT_EQ(w.wire.sourceRegion.box.offX, 0);
    EXPECT_EQ(w.antenna.sourceRegion.sourceWorld, &w.wire);
}

}  // namespace
