// The run's memory as estimated from a world's census, before any array is made, against what the
// array plan compiled from its cells then takes: small volumes of each mix of classes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/MaterialClasses.hpp"
#include "cells/PMLCell.hpp"
#include "driver/RunMemory.hpp"
#include "engine/ArrayPlan.hpp"
#include "support/GridSetup.hpp"
#include "world/World2D.hpp"

namespace {

enum class Shell { none, graded, uniform };

struct MemoryCase {
    const char* name;
    Shell shell;
    int poles;  // of the Lorentz cells inside; -1: dielectric cells only
};

// A volume of nx x ny x nz cells: a PML shell of 3 cells as shell says (graded by depth, or one
// set for all), inside it dielectric cells of two permittivities (by plane) or, in three rows of
// four, Lorentz cells of poles poles.
// A plane world feeds it through a small TF/SF box inside the shell, as a volume's plan needs.
struct Volume {
    World2D wire;
    World3D world;
    static constexpr std::int32_t kShell = 3;

    Volume(std::int32_t nx, std::int32_t ny, std::int32_t nz, const MemoryCase& c) {
        testing_support::setGridSteps(1e-3, 1.2e-3, 0.8e-3, 1.4e-12);
        testing_support::buildLinked(wire, nx + 10, 1, nz + 10, [](CellArena& a, std::int32_t) {
            return a.make<DielectricECell>(1.0);
        });
        wire.addBoundaryBricks();
        const double plasmon[] = {4e10, 3e10, 5e10}, oscillator[] = {2e10, 1e10, 3e10},
                     damping[] = {1e9, 2e9, 5e8};
        testing_support::buildLinked(world, nx, ny, nz, [&](CellArena& a, std::int32_t j) -> Cell* {
            const std::int32_t x = j % nx, y = (j / nx) % ny, z = j / (nx * ny);
            auto depth = [](std::int32_t i, std::int32_t n) {
                return i < kShell ? kShell - i : i >= n - kShell ? i - (n - kShell - 1) : 0;
            };
            const std::int32_t dx = depth(x, nx), dy = depth(y, ny), dz = depth(z, nz);
            if (c.shell != Shell::none && (dx || dy || dz)) {
                if (c.shell == Shell::uniform) return a.make<PMLCell>(5.0, 5.0, 5.0, 1, 1, 1, 1);
                return a.make<PMLCell>(8.0 * dx * dx, 6.0 * dy * dy, 7.0 * dz * dz, 1.0 + 0.5 * dx,
                                       1.0 + 0.3 * dy, 1.0 + 0.2 * dz, 1.0);
            }
            if (c.poles >= 0 && y % 4 != 0)
                return a.make<LorentzCell>(c.poles, plasmon, oscillator, damping);
            return a.make<DielectricECell>(1.0 + (z % 2));
        });
        world.addBoundaryBricks();
        world.setSourceRegion(&wire, kShell + 6, kShell + 8, kShell + 1, kShell + 3, kShell + 6,
                              kShell + 8, -5, 0, -5);
        // The census as a map's reading takes it, with each Lorentz cell's pole arrays.
        world.census.start(nx, ny, nz, true);
        for (std::size_t j = 0; j < world.cells.size(); ++j) {
            const Cell& cell = *world.cells[j];
            const auto* l = dynamic_cast<const LorentzCell*>(&cell);
            world.census.note(
                j, materialIndexOf(cell), 0,
                l ? LorentzCell::kBytesPerPole * static_cast<std::size_t>(l->numPoles) : 0);
        }
        world.measurePMLs();
    }
};

class RunMemoryOfAVolume : public ::testing::TestWithParam<MemoryCase> {};

// The estimate of the fields and the cells' state within 5% below and 15% above what the
// compiled arrays take: below by their table of runs (a few per row) and TF/SF corrections, which
// are not estimated; above where runs along x in the PML share their x coefficients, which the
// estimate counts for every cell there as though none did (with one set for the whole shell, no
// run has any).
TEST_P(RunMemoryOfAVolume, AgreesWithTheCompiledArrays) {
    const MemoryCase c = GetParam();
    Volume v(16, 14, 13, c);
    const RunMemory estimate = worldMemory(v.world);
    const double estimated = estimate.fields + estimate.pmlState + estimate.lorentzState;
    ArrayPlan plan(v.world, false);
    ASSERT_TRUE(plan.usable());
    const double compiled = static_cast<double>(plan.bytes());
    EXPECT_GE(estimated, 0.95 * compiled) << "compiled " << compiled;
    EXPECT_LE(estimated, 1.15 * compiled) << "compiled " << compiled;
}

INSTANTIATE_TEST_SUITE_P(ClassMixes, RunMemoryOfAVolume,
                         ::testing::Values(MemoryCase{"DielectricOnly", Shell::none, -1},
                                           MemoryCase{"GradedPML", Shell::graded, -1},
                                           MemoryCase{"UniformPML", Shell::uniform, -1},
                                           MemoryCase{"LorentzOfOnePole", Shell::graded, 1},
                                           MemoryCase{"LorentzOfThreePoles", Shell::graded, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
