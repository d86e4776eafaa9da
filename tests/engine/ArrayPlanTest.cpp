// The array plan of a volume world against the plain object sweeps: the same fields bit for bit,
// for every cell class and way of laying them out, both polarisations, odd and even sizes, any
// thread count and block size.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/PMLCell.hpp"
#include "engine/ArrayPlan.hpp"
#include "support/GridSetup.hpp"
#include "world/World2D.hpp"

namespace {

using testing_support::buildLinked;
using testing_support::randomFields;

// How the volume's cells are laid out:
// - graded: a PML shell graded by depth (S and K, strong enough on the outside that
//   M = 2 EPS0 K - S delT is negative), dielectric cells of three permittivities and lone Lorentz
//   cells of 0 to 3 poles inside;
// - ownPML: as graded, but each PML cell has coefficients of its own (S from x, y and z), so every
//   PML run along x is one cell long and all are joined into varying runs;
// - poleRuns: as graded, with every third row inside made of Lorentz cells of 0, 1, 2 and 3 poles
//   next to each other in changing order, broken by a dielectric cell, from the PML on one side to
//   the PML on the other, the TF/SF box crossing them.
enum class Layout { graded, ownPML, poleRuns };

// A source plane and a volume of nx x ny x nz cells with a PML shell of t cells on all six faces,
// its box set one cell inside the PML as the alignment does. pmlOnBox puts a PML cell where the
// box corrects H.
struct Worlds {
    World2D wire;
    World3D antenna;

    Worlds(std::int32_t nx, std::int32_t ny, std::int32_t nz, Layout layout = Layout::graded,
           bool pmlOnBox = false) {
        testing_support::setGridSteps(1e-3, 1.2e-3, 0.8e-3, 1.4e-12);
        buildLinked(wire, nx + 10, 1, nz + 10,
                    [](CellArena& a, std::int32_t) { return a.make<DielectricECell>(1.0); });
        wire.addBoundaryBricks();
        randomFields(wire, 1);
        constexpr std::int32_t t = 3;
        const double plasmon[] = {4e10, 3e10, 5e10}, oscillator[] = {2e10, 1e10, 3e10},
                     damping[] = {1e9, 2e9, 5e8};
        buildLinked(antenna, nx, ny, nz, [&](CellArena& a, std::int32_t j) -> Cell* {
            const std::int32_t x = j % nx, y = (j / nx) % ny, z = j / (nx * ny);
            auto depth = [](std::int32_t i, std::int32_t n) {
                return i < t ? t - i : i >= n - t ? i - (n - t - 1) : 0;
            };
            const std::int32_t dx = depth(x, nx), dy = depth(y, ny), dz = depth(z, nz);
            if ((dx || dy || dz) && layout == Layout::ownPML)
                return a.make<PMLCell>(2.0 * x, 1.0 * y, 3.0 * z, 1.0, 1.1, 1.2, 1.0);
            // 2 EPS0 K is about 2e-11; S delT above it once S exceeds about 1.3e1.
            if (dx || dy || dz)
                return a.make<PMLCell>(8.0 * dx * dx, 6.0 * dy * dy, 7.0 * dz * dz, 1.0 + 0.5 * dx,
                                       1.0 + 0.3 * dy, 1.0 + 0.2 * dz, 1.0);
            if (pmlOnBox && x == t + 1 && y == t + 2 && z == t + 3)
                return a.make<PMLCell>(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
            if (layout == Layout::poleRuns && (y + z) % 3 == 0) {
                // Each count next to each other one, and a dielectric cell between 1 and 0.
                constexpr int kPoles[] = {0, 1, 2, 3, 2, 0, 3, 1, -1};
                const int poles = kPoles[(x + y) % 9];
                if (poles < 0) return a.make<DielectricECell>(2.0);
                return a.make<LorentzCell>(poles, plasmon, oscillator, damping);
            }
            if ((x + 2 * y + z) % 7 == 0)
                return a.make<LorentzCell>((x + y) % 4, plasmon, oscillator, damping);
            return a.make<DielectricECell>(1.0 + (x % 3));
        });
        antenna.addBoundaryBricks();
        randomFields(antenna, 2);
        // Faces one cell inside the PML, in the wire's coordinates (offsets -5 along x and z).
        antenna.setSourceRegion(&wire, t + 6, nx - t + 4, t + 1, ny - 1 - t, t + 6, nz - t + 4, -5,
                                0, -5);
    }
};

std::vector<double> objectFields(const World3D& w) {
    std::vector<double> f;
    for (const Cell* c : w.cells) f.insert(f.end(), {c->Ex, c->Ey, c->Ez, c->Hx, c->Hy, c->Hz});
    return f;
}

std::vector<double> planFields(const ArrayPlan& plan, const World3D& w) {
    std::vector<double> f;
    for (std::int32_t z = 0; z < w.NZ; ++z)
        for (std::int32_t y = 0; y < w.NY; ++y)
            for (std::int32_t x = 0; x < w.NX; ++x) {
                double cell[6];
                plan.cellFields(x, y, z, cell);
                f.insert(f.end(), cell, cell + 6);
            }
    return f;
}

constexpr int kSteps = 14;

TEST(ArrayPlan, EqualsThePlainSweepsBitForBitForEveryClassModeSizeThreadCountAndBlockSize) {
    const int allCores = static_cast<int>(std::thread::hardware_concurrency());
    struct Case {
        std::int32_t nx, ny, nz;
        Layout layout;
        const char* name;
    };
    for (const Case size : {Case{22, 20, 23, Layout::graded, "graded PML"},
                            Case{17, 14, 16, Layout::graded, "graded PML"},
                            Case{22, 20, 23, Layout::ownPML, "a PML cell's own coefficients"},
                            Case{17, 14, 16, Layout::poleRuns, "runs of 0 to 3 poles"}}) {
        for (bool te : {true, false}) {
            Worlds plain(size.nx, size.ny, size.nz, size.layout);
            plain.antenna.plainSweeps = true;
            for (int s = 0; s < kSteps; ++s) {
                plain.antenna.sourceTFE(te);
                plain.antenna.updateE();
                plain.antenna.sourceTFH(te);
                plain.antenna.updateH();
            }
            const std::vector<double> reference = objectFields(plain.antenna);
            // Blocks of one row, of a few rows (the last block shorter), and of whole planes.
            for (auto [threads, cellsPerBlock] : {std::pair{1, 1},
                                                  {1, 66},
                                                  {1, 1 << 20},
                                                  {2, 66},
                                                  {3, 1},
                                                  {3, 1 << 20},
                                                  {allCores, 66}}) {
                Worlds fast(size.nx, size.ny, size.nz, size.layout);
                fast.antenna.sweepPlan.minCellsPerThread = 64;  // let every thread count take part
                omp_set_num_threads(threads);
                ArrayPlan plan(fast.antenna, te);
                plan.cellsPerBlock = static_cast<std::size_t>(cellsPerBlock);
                ASSERT_TRUE(plan.usable());
                plan.releaseObjects();
                for (int s = 0; s < kSteps; ++s) plan.advance();
                const std::vector<double> got = planFields(plan, fast.antenna);
                ASSERT_EQ(got.size(), reference.size());
                EXPECT_EQ(std::memcmp(got.data(), reference.data(), got.size() * sizeof(double)), 0)
                    << size.name << ", " << size.nx << "x" << size.ny << "x" << size.nz
                    << (te ? " TE" : " TM")
                    << ", threads " << threads << ", cells per block " << cellsPerBlock;
            }
        }
    }
}

TEST(ArrayPlan, IsNotUsedForAWorldItCannotTake) {
    Worlds pmlOnBox(17, 14, 16, Layout::graded, true);
    for (bool te : {true, false}) {
        const ArrayPlan plan(pmlOnBox.antenna, te);
        EXPECT_FALSE(plan.usable());
        EXPECT_TRUE(plan.refusesACorrection());
    }
    World3D unfed;
    EXPECT_FALSE(ArrayPlan(unfed, true).usable());
    Worlds open(17, 14, 16);
    open.antenna.cellAt(0, 5, 5)->backX = nullptr;  // a face without its brick
    const ArrayPlan openPlan(open.antenna, true);
    EXPECT_FALSE(openPlan.usable());
    EXPECT_FALSE(openPlan.refusesACorrection());  // the object sweeps step it
}

}  // namespace
