// The one-pass step of a volume world must equal updateE, sourceTFH, updateH bit for bit.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <random>
#include <utility>

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/PMLCell.hpp"
#include "coupling/FusedVolumeStep.hpp"
#include "support/GridSetup.hpp"
#include "world/World2D.hpp"

namespace {

using testing_support::buildLinked;
using testing_support::randomFields;

// A source plane and a volume with a PML shell, dielectric and Lorentz cells, its box set one cell
// inside the PML as the alignment does. pmlOnBox puts a PML cell where the box corrects H.
struct Worlds {
    World2D wire;
    World3D antenna;

    explicit Worlds(bool pmlOnBox) {
        testing_support::setGridSteps(1e-3, 1.2e-3, 0.8e-3, 1.4e-12);
        buildLinked(wire, 30, 1, 28,
                    [](CellArena& a, std::int32_t) { return a.make<DielectricECell>(1.0); });
        wire.addBoundaryBricks();
        randomFields(wire, 1);
        const std::int32_t n = 22, t = 3;
        const double plasmon[] = {4e10}, oscillator[] = {2e10}, damping[] = {1e9};
        buildLinked(antenna, n, n - 2, n + 1, [&](CellArena& a, std::int32_t j) -> Cell* {
            const std::int32_t x = j % n, y = (j / n) % (n - 2), z = j / (n * (n - 2));
            if (x < t || y < t || z < t || x >= n - t || y >= n - 2 - t || z >= n + 1 - t)
                return a.make<PMLCell>(2.0 * x, 1.0 * y, 3.0 * z, 1.0, 1.1, 1.2, 1.0);
            if (pmlOnBox && x == t + 1 && y == 8 && z == 9)
                return a.make<PMLCell>(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
            if ((x + y + z) % 5 == 0) return a.make<LorentzCell>(1, plasmon, oscillator, damping);
            return a.make<DielectricECell>(x > 10 ? 2.0 : 1.0);
        });
        antenna.addBoundaryBricks();
        randomFields(antenna, 2);
        // Faces one cell inside the PML, in the wire's coordinates (offsets -5 along x and z).
        antenna.setSourceRegion(&wire, t + 6, n - t + 4, t + 1, n - 3 - t, t + 6, n - t + 5, -5, 0,
                                -5);
    }
};

std::vector<double> fields(const World3D& w) {
    std::vector<double> f;
    for (const Cell* c : w.cells) f.insert(f.end(), {c->Ex, c->Ey, c->Ez, c->Hx, c->Hy, c->Hz});
    return f;
}

TEST(FusedVolumeStep, EqualsTheThreeCallsBitForBitInBothModesAnyThreadCountAndBlockSize) {
    for (bool te : {true, false}) {
        Worlds plain(false);
        for (int s = 0; s < 12; ++s) {
            plain.antenna.sourceTFE(te);
            plain.antenna.updateE();
            plain.antenna.sourceTFH(te);
            plain.antenna.updateH();
        }
        const std::vector<double> reference = fields(plain.antenna);
        // Blocks of one row, of three rows (the last block shorter), and of whole planes.
        for (auto [threads, cellsPerBlock] :
             {std::pair{1, 1}, {1, 66}, {1, 1 << 20}, {2, 66}, {5, 1}, {5, 1 << 20}}) {
            Worlds fused(false);
            fused.antenna.sweepPlan.minCellsPerThread = 64;  // let every thread count take part
            omp_set_num_threads(threads);
            FusedVolumeStep step(fused.antenna, te);
            step.cellsPerBlock = static_cast<std::size_t>(cellsPerBlock);
            ASSERT_TRUE(step.usable());
            for (int s = 0; s < 12; ++s) {
                fused.antenna.sourceTFE(te);
                step.advance();
            }
            const std::vector<double> got = fields(fused.antenna);
            EXPECT_EQ(std::memcmp(got.data(), reference.data(), got.size() * sizeof(double)), 0)
                << (te ? "TE" : "TM") << ", threads " << threads << ", cells per block "
                << cellsPerBlock;
        }
    }
}

TEST(FusedVolumeStep, IsNotUsedWhenACorrectionWouldReachACellThatRefusesIt) {
    Worlds worlds(true);
    EXPECT_FALSE(FusedVolumeStep(worlds.antenna, true).usable());
    EXPECT_FALSE(FusedVolumeStep(worlds.antenna, false).usable());
    World3D unfed;
    EXPECT_FALSE(FusedVolumeStep(unfed, true).usable());
}

}  // namespace
