// The grouped, parallel sweeps must reproduce the plain virtual sweep bit for bit.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <random>

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/PMLCell.hpp"
#include "cells/PhysicalConstants.hpp"
#include "support/GridSetup.hpp"
#include "world/World2D.hpp"

namespace {

// A class the grouped sweep does not know: it must fall back to the virtual call.
class HalfVacuumCell : public Cell {
public:
    void updateE() override {
        const Curl curl = curlH();
        Ex = 0.5 * (curl.x * eCoef + Ex);
        Ey = curl.y * eCoef + Ey;
        Ez = curl.z * eCoef + Ez;
    }
    void updateH() override {
        const Curl curl = curlE();
        Hx = curl.x * hCoef + Hx;
        Hy = curl.y * hCoef + Hy;
        Hz = curl.z * hCoef + Hz;
    }

private:
    double eCoef = gDelT / (EPS0 * 2.0), hCoef = gDelT / MU0;
};

// Mixed world, large enough for the parallel path: a PML shell, a dielectric block, a Lorentz
// block, a few unknown cells, and closing bricks (PEC walls, or for a plane world one cell thick in
// y also its TE or TM walls); fields start from a fixed random state.
enum class Shape { Volume, PlaneTE, PlaneTM };

void buildMixedWorld(World3D& w, Shape shape) {
    testing_support::setGridSteps(1e-3, 1.1e-3, 0.9e-3, 1.5e-12);
    const std::int32_t nx = 40, ny = shape == Shape::Volume ? 30 : 1, nz = 32;
    const double plasmon[] = {4e10, 1e10}, oscillator[] = {2e10, 6e10}, damping[] = {1e9, 3e8};
    testing_support::buildLinked(w, nx, ny, nz, [&](CellArena& a, std::int32_t j) -> Cell* {
        const std::int32_t x = j % nx, y = (j / nx) % ny, z = j / (nx * ny);
        const bool yLayer = ny > 1 && (y < 4 || y >= ny - 4);
        if (x < 4 || yLayer || z < 4 || x >= nx - 4 || z >= nz - 4)
            return a.make<PMLCell>(0.3 * x, 0.2 * y, 0.1 * z, 1.0 + 0.01 * x, 1.0, 1.2, 1.0);
        if (x < 15) return a.make<DielectricECell>(3.0);
        if (x < 25) return a.make<LorentzCell>(1 + (y % 2), plasmon, oscillator, damping);
        if (j % 17 == 0) return a.make<HalfVacuumCell>();
        return a.make<DielectricECell>(1.0);
    });
    if (shape == Shape::Volume) {
        w.addBoundaryBricks();
    } else {
        auto& plane = static_cast<World2D&>(w);
        plane.TE = shape == Shape::PlaneTE;
        plane.addBoundaryBricks();
    }
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (Cell* c : w.cells) {
        c->Ex = value(random), c->Ey = value(random), c->Ez = value(random);
        c->Hx = value(random), c->Hy = value(random), c->Hz = value(random);
    }
}

std::vector<double> fieldsAfterSteps(Shape shape, bool plain, int threads, int steps) {
    World2D w;  // a World3D whose closure is chosen by shape
    buildMixedWorld(w, shape);
    w.plainSweeps = plain;
    // Let every thread count take part in this small world, in the cells' sweep and in each face
    // of bricks.
    w.sweepPlan.minCellsPerThread = 8;
    omp_set_num_threads(threads);
    for (int s = 0; s < steps; ++s) {
        w.updateE();
        w.updateH();
    }
    std::vector<double> fields;
    for (const Cell* c : w.cells)
        fields.insert(fields.end(), {c->Ex, c->Ey, c->Ez, c->Hx, c->Hy, c->Hz});
    return fields;
}

TEST(SweepIdentity, GroupedParallelSweepsEqualPlainSweepBitForBit) {
    const int steps = 25;
    for (Shape shape : {Shape::Volume, Shape::PlaneTE, Shape::PlaneTM}) {
        const std::vector<double> reference = fieldsAfterSteps(shape, true, 1, steps);
        for (int threads : {1, 2, 3, 8}) {
            const std::vector<double> fast = fieldsAfterSteps(shape, false, threads, steps);
            ASSERT_EQ(fast.size(), reference.size());
            EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof(double)), 0)
                << "shape " << static_cast<int>(shape) << ", threads: " << threads;
        }
    }
}

}  // namespace
