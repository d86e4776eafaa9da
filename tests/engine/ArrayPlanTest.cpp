// The array plan of a volume or plane world, and the step of three on their plans, against the
// plain object sweeps: the same fields bit for bit, for every cell class, both polarisations, odd
// and even sizes, any thread count and block size.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/PMLCell.hpp"
#include "engine/ArrayPlan.hpp"
#include "engine/CoupledStep.hpp"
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
//   the PML on the other, the TF/SF box crossing them; runs of one pole count are 2, 8, 14 or 20
//   cells long (by plane), each of two materials one after the other.
enum class Layout { graded, ownPML, poleRuns };

// A source plane and a volume of nx x ny x nz cells with a PML shell of t cells on all six faces,
// its box set one cell inside the PML as the alignment does. pmlOnBox puts a PML cell where the
// box corrects H. The wire's walls are TE or TM as wireTE says.
struct Worlds {
    World2D wire;
    World3D antenna;

    Worlds(std::int32_t nx, std::int32_t ny, std::int32_t nz, Layout layout = Layout::graded,
           bool pmlOnBox = false, bool wireTE = false) {
        testing_support::setGridSteps(1e-3, 1.2e-3, 0.8e-3, 1.4e-12);
        buildLinked(wire, nx + 10, 1, nz + 10,
                    [](CellArena& a, std::int32_t) { return a.make<DielectricECell>(1.0); });
        wire.TE = wireTE;
        wire.addBoundaryBricks();
        randomFields(wire, 1);
        constexpr std::int32_t t = 3;
        const double plasmon[] = {4e10, 3e10, 5e10}, oscillator[] = {2e10, 1e10, 3e10},
                     damping[] = {1e9, 2e9, 5e8}, otherDamping[] = {3e9, 1e9, 2e8};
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
                // Each count next to each other one, and a dielectric cell between 1 and 0;
                // a count's run is half of one material and half of another.
                constexpr int kPoles[] = {0, 1, 2, 3, 2, 0, 3, 1, -1};
                const std::int32_t half = 1 + 3 * (z % 4), segment = x / half;
                const int poles = kPoles[(segment / 2 + y) % 9];
                if (poles < 0) return a.make<DielectricECell>(2.0);
                return a.make<LorentzCell>(poles, plasmon, oscillator,
                                           segment % 2 ? damping : otherDamping);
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
                    << (te ? " TE" : " TM") << ", threads " << threads << ", cells per block "
                    << cellsPerBlock;
            }
        }
    }
}

// A plane world of nx x nz cells: graded PML rows at both z ends (nPMLz of them at the top, so
// that the source row lies inside), with walls also PML columns at both x ends, dielectric cells
// of three permittivities and Lorentz cells of 0 to 3 poles between; closed by walls (PEC x and z
// faces, TEM y walls) or joined to itself along x. Its source is a few distinct samples.
void buildPlane(World2D& w, std::int32_t nx, std::int32_t nz, bool te, bool periodic,
                std::uint64_t seed) {
    constexpr std::int32_t t = 2;
    const double plasmon[] = {4e10, 3e10, 5e10}, oscillator[] = {2e10, 1e10, 3e10},
                 damping[] = {1e9, 2e9, 5e8};
    w.TE = te;
    buildLinked(w, nx, 1, nz, [&](CellArena& a, std::int32_t j) -> Cell* {
        const std::int32_t x = j % nx, z = j / nx;
        const std::int32_t dz = z < t ? t - z : z >= nz - t ? z - (nz - t - 1) : 0;
        const std::int32_t dx = periodic ? 0 : x < t ? t - x : x >= nx - t ? x - (nx - t - 1) : 0;
        if (dx || dz)
            return a.make<PMLCell>(8.0 * dx * dx, 0.0, 7.0 * dz * dz, 1.0 + 0.5 * dx, 1.0,
                                   1.0 + 0.2 * dz, 1.0);
        if ((x + 2 * z) % 5 == 0)
            return a.make<LorentzCell>((x + z) % 4, plasmon, oscillator, damping);
        return a.make<DielectricECell>(1.0 + (x % 3));
    });
    w.nPMLz = t;
    if (periodic)
        w.addPeriodicBoundaryBricks();
    else
        w.addBoundaryBricks();
    randomFields(w, seed);
    w.sourceLength = kSteps;
    for (int s = 0; s < kSteps; ++s) w.source.push_back(0.25 * (s % 5) - 0.4);
}

// The plane worlds of a run on the array plan against their plain object sweeps: a layer joined
// to itself along x with its source row, alone or feeding a walled wire through the wire's box,
// in the run's order (layer E and its TE source, wire H, layer H and its TM source, wire E), the
// layer's objects released once the wire reads the layer's plan.
TEST(ArrayPlan, StepsPlaneWorldsAsTheirPlainSweepsDoForEveryWallSourceAndThreadCount) {
    struct Case {
        const char* name;
        std::int32_t nx, nz;
        bool te, fed;
    };
    const Case cases[] = {
        {"layer TE", 13, 12, true, false},
        {"layer TM", 13, 12, false, false},
        {"layer one cell wide", 1, 10, true, false},
        {"layer two cells wide", 2, 10, false, false},
        {"wire TE fed by the layer", 16, 14, true, true},
        {"wire TM fed by the layer", 15, 14, false, true},
    };
    for (const Case& c : cases) {
        testing_support::setGridSteps(1e-3, 1.2e-3, 0.8e-3, 1.4e-12);
        auto step = [&](World2D& layer, World2D& wire) {
            layer.updateE();
            if (layer.TE) layer.addSourceTE();
            if (c.fed) wire.sourceTFH(), wire.updateH();
            layer.updateH();
            if (!layer.TE) layer.addSourceTM();
            if (c.fed) wire.sourceTFE(), wire.updateE();
            ++layer.timeStep;
        };
        World2D plainLayer, plainWire;
        buildPlane(plainLayer, c.nx, c.nz, c.te, true, 3);
        if (c.fed) {
            buildPlane(plainWire, c.nx, c.nz, c.te, false, 4);
            plainWire.setSourceRegion(&plainLayer, 4, c.nx - 4, 4, c.nz - 4, 0, 0);
        }
        plainLayer.plainSweeps = plainWire.plainSweeps = true;
        for (int s = 0; s < kSteps; ++s) step(plainLayer, plainWire);
        for (const int threads : {1, 3}) {
            World2D layer, wire;
            buildPlane(layer, c.nx, c.nz, c.te, true, 3);
            layer.sweepPlan.minCellsPerThread = 8;
            omp_set_num_threads(threads);
            ArrayPlan layerPlan(layer, true);
            ASSERT_TRUE(layerPlan.usable()) << c.name;
            std::unique_ptr<ArrayPlan> wirePlan;
            if (c.fed) {
                buildPlane(wire, c.nx, c.nz, c.te, false, 4);
                wire.sweepPlan.minCellsPerThread = 8;
                wire.setSourceRegion(&layer, 4, c.nx - 4, 4, c.nz - 4, 0, 0);
                wirePlan = std::make_unique<ArrayPlan>(wire, false);
                ASSERT_TRUE(wirePlan->usable()) << c.name;
                wirePlan->readIncidentFrom(layerPlan);
                wirePlan->releaseObjects();
            }
            layerPlan.releaseObjects();
            for (int s = 0; s < kSteps; ++s) {
                layerPlan.advanceE();
                if (wirePlan) wirePlan->advanceH();
                layerPlan.advanceH();
                if (wirePlan) wirePlan->advanceE();
                ++layer.timeStep;
            }
            const std::vector<std::pair<const World2D*, const ArrayPlan*>> compared = {
                {&plainLayer, &layerPlan}, {&plainWire, wirePlan.get()}};
            for (const auto& [plain, plan] : compared) {
                if (!plan) continue;
                const std::vector<double> reference = objectFields(*plain);
                const std::vector<double> got = planFields(*plan, *plain);
                ASSERT_EQ(got.size(), reference.size());
                EXPECT_EQ(std::memcmp(got.data(), reference.data(), got.size() * sizeof(double)), 0)
                    << c.name << (plain == &plainLayer ? ": the layer" : ": the wire")
                    << ", threads " << threads;
            }
        }
    }
}

// The three worlds of a run in one parallel region per step against their plain sweeps in the
// run's order: a layer joined along x feeds the wire through its box, the wire the antenna.
// The three worlds of a run: a layer joined to itself along x with its source row, feeding a
// walled wire, feeding the volume.
struct ThreeWorlds {
    Worlds w;
    World2D layer;
    ThreeWorlds(bool te, Layout layout) : w(17, 14, 16, layout, false, te) {
        buildPlane(layer, w.wire.NX, w.wire.NZ, te, true, 5);
        w.wire.setSourceRegion(&layer, 4, w.wire.NX - 4, 4, w.wire.NZ - 4, 0, 0);
    }
};

// The three worlds' fields after kSteps steps of their plain object sweeps, in the run's order.
std::vector<std::vector<double>> plainThreeWorlds(bool te, Layout layout) {
    ThreeWorlds plain(te, layout);
    World2D& layer = plain.layer;
    World2D& wire = plain.w.wire;
    World3D& antenna = plain.w.antenna;
    layer.plainSweeps = wire.plainSweeps = antenna.plainSweeps = true;
    for (int s = 0; s < kSteps; ++s) {
        layer.updateE();
        if (te) layer.addSourceTE();
        wire.sourceTFH();
        wire.updateH();
        antenna.sourceTFE(te);
        antenna.updateE();
        layer.updateH();
        if (!te) layer.addSourceTM();
        wire.sourceTFE();
        wire.updateE();
        antenna.sourceTFH(te);
        antenna.updateH();
        ++layer.timeStep;
    }
    return {objectFields(layer), objectFields(wire), objectFields(antenna)};
}

// The same on the three plans at `threads` threads: one step at a time with `depth` 0, else in
// blocks of up to depth steps (the plane worlds first, then the volume's WavefrontPass) over
// tiles of `rows` rows.
std::vector<std::vector<double>> planThreeWorlds(bool te, Layout layout, int threads, int depth,
                                                 int rows) {
    omp_set_num_threads(threads);
    ThreeWorlds fast(te, layout);
    World2D& layer = fast.layer;
    for (World3D* w : {static_cast<World3D*>(&layer), static_cast<World3D*>(&fast.w.wire),
                       static_cast<World3D*>(&fast.w.antenna)})
        w->sweepPlan.minCellsPerThread = 64;
    ArrayPlan layerPlan(layer, true), wirePlan(fast.w.wire, false), antennaPlan(fast.w.antenna, te);
    EXPECT_TRUE(layerPlan.usable() && wirePlan.usable() && antennaPlan.usable());
    antennaPlan.readIncidentFrom(wirePlan);
    wirePlan.readIncidentFrom(layerPlan);
    for (ArrayPlan* p : {&layerPlan, &wirePlan, &antennaPlan}) p->releaseObjects();
    CoupledStep step(layerPlan, wirePlan, antennaPlan);
    if (depth == 0) {
        for (int s = 0; s < kSteps; ++s, ++layer.timeStep) step.advance();
    } else {
        step.useBlocks({depth, rows}, threads);
        for (int s = 0; s < kSteps;) {
            const int block = std::min(depth, kSteps - s);
            for (int t = 0; t < block; ++t, ++layer.timeStep) step.advancePlaneWorlds(t);
            step.advanceAntennaBlock(block);
            s += block;
        }
    }
    return {planFields(layerPlan, layer), planFields(wirePlan, fast.w.wire),
            planFields(antennaPlan, fast.w.antenna)};
}

void expectSameFields(const std::vector<std::vector<double>>& got,
                      const std::vector<std::vector<double>>& reference, const std::string& what) {
    const char* const names[] = {"layer", "wire", "antenna"};
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(got[k].size(), reference[k].size());
        EXPECT_EQ(std::memcmp(got[k].data(), reference[k].data(), got[k].size() * sizeof(double)),
                  0)
            << names[k] << ", " << what;
    }
}

TEST(CoupledStep, StepsTheThreeWorldsAsTheirPlainSweepsDoAtAnyThreadCount) {
    const int allCores = static_cast<int>(std::thread::hardware_concurrency());
    for (const bool te : {true, false}) {
        const auto reference = plainThreeWorlds(te, Layout::graded);
        for (const int threads : {1, 3, allCores})
            expectSameFields(
                planThreeWorlds(te, Layout::graded, threads, 0, 0), reference,
                std::string(te ? "TE" : "TM") + ", threads " + std::to_string(threads));
    }
}

// Blocks of steps: the plane worlds a block ahead, the volume through the block tile by tile.
// Depth 1 is the plain order; 5 leaves a shorter last block; tiles of one row slide out of the
// first tile within the block, tiles of 3 and 6 rows do not.
TEST(CoupledStep, StepsTheThreeWorldsInBlocksAsTheirPlainSweepsDo) {
    const int allCores = static_cast<int>(std::thread::hardware_concurrency());
    struct Case {
        Layout layout;
        int depth, rows, threads;
    };
    const Case cases[] = {
        {Layout::graded, 1, 3, 1},        {Layout::graded, 2, 1, 3},
        {Layout::graded, 3, 3, allCores}, {Layout::graded, 8, 1, 1},
        {Layout::graded, 8, 6, 3},        {Layout::graded, 5, 3, allCores},
        {Layout::ownPML, 3, 2, 3},        {Layout::poleRuns, 8, 3, allCores},
        {Layout::poleRuns, 14, 14, 2},
    };
    for (const bool te : {true, false})
        for (const Layout layout : {Layout::graded, Layout::ownPML, Layout::poleRuns}) {
            const auto reference = plainThreeWorlds(te, layout);
            for (const Case& c : cases) {
                if (c.layout != layout) continue;
                expectSameFields(planThreeWorlds(te, layout, c.threads, c.depth, c.rows), reference,
                                 std::string(te ? "TE" : "TM") + ", layout " +
                                     std::to_string(static_cast<int>(layout)) + ", depth " +
                                     std::to_string(c.depth) + ", rows " + std::to_string(c.rows) +
                                     ", threads " + std::to_string(c.threads));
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
    // A layer whose source row is its lowest, where the PEC face clears Ey after every half.
    World2D lowSource;
    buildPlane(lowSource, 6, 8, true, true, 1);
    EXPECT_TRUE(ArrayPlan(lowSource, true).usable());
    lowSource.nPMLz = lowSource.NZ - 2;
    EXPECT_FALSE(ArrayPlan(lowSource, true).usable());
    EXPECT_TRUE(ArrayPlan(lowSource, false).usable());  // without its source row
    // A layer joined to itself along x in every row but one.
    World2D halfJoined;
    buildPlane(halfJoined, 6, 8, false, true, 1);
    halfJoined.cellAt(0, 0, 3)->backX = nullptr;
    EXPECT_FALSE(ArrayPlan(halfJoined, true).usable());
}

}  // namespace
