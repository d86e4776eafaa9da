// A PEC-closed dielectric box rings at its lowest mode's frequency; its energy does not grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "cells/DielectricECell.hpp"
#include "cells/PhysicalConstants.hpp"
#include "physics/Spectrum.hpp"
#include "support/CellTestWorlds.hpp"
#include "support/GridSetup.hpp"

namespace {

using std::numbers::pi;

// A box of dielectric cells closed by PEC bricks on all six faces. A brick on the low side of an
// axis holds the tangential E of the first layer (at grid index 0) at zero; a brick on the high
// side clears the whole last layer, whose tangential E sits at index N - 1. So the walls stand at
// 0 and N - 1 and the cavity is (N - 1) steps long on each axis.
//
// The box is 12 x 9 x 6 steps, turned so that the short side lies along x, y or z in turn. Its
// lowest mode has E along the short side only, uniform along it, with one half wave along each of
// the two long sides: the three orientations between them use every term of both curls. The steps
// differ per axis so that a difference divided by the wrong axis's step shows.
constexpr std::array<double, 3> kDel = {1.0e-3, 0.9e-3, 1.1e-3};  // m along x, y, z
constexpr double kDt = 1e-12;                                     // s: 0.52 of the vacuum limit
constexpr double kEpsr = 2.25;                                    // refractive index 1.5
constexpr int kSteps = 8192;

struct Orientation {
    std::array<std::int32_t, 3> n;  // cells along x, y, z
    int shortAxis;                  // the axis of the mode's E
};

struct CavityRun {
    std::vector<double> probe;   // E along the short axis at the probe, after each step
    std::vector<double> energy;  // conserved discrete energy after each step
};

double& component(Cell* c, int axis) { return axis == 0 ? c->Ex : axis == 1 ? c->Ey : c->Ez; }

// The energy that the lossless Yee scheme conserves exactly: the E energy at step n plus the
// magnetic energy formed with H half a step before and half a step after it. Every cell has the
// same volume, which is left out.
double yeeEnergy(const World3D& world, const std::vector<double>& hBefore) {
    const double eps = EPS0 * kEpsr;
    double sum = 0.0;
    for (std::size_t i = 0; i < world.cells.size(); ++i) {
        const Cell* c = world.cells[i];
        sum += 0.5 * eps * (c->Ex * c->Ex + c->Ey * c->Ey + c->Ez * c->Ez);
        sum += 0.5 * MU0 *
               (hBefore[3 * i] * c->Hx + hBefore[3 * i + 1] * c->Hy + hBefore[3 * i + 2] * c->Hz);
    }
    return sum;
}

CavityRun runCavity(const Orientation& o) {
    testing_support::setGridSteps(kDel[0], kDel[1], kDel[2], kDt);
    World3D world;
    testing_support::buildLinked(world, o.n[0], o.n[1], o.n[2], [](CellArena& a, std::int32_t) {
        return a.make<DielectricECell>(kEpsr);
    });
    testing_support::closeWithPECBricks(world);

    // Excited once: one E component along the short axis, away from the symmetry planes, then
    // left alone. The probe sits elsewhere, also off every nodal plane of the lowest mode.
    component(world.cellAt(3, 3, 3), o.shortAxis) = 1.0;
    Cell* probe = world.cellAt(2 * (o.n[0] - 1) / 3, 2 * (o.n[1] - 1) / 3, 2 * (o.n[2] - 1) / 3);

    CavityRun run;
    std::vector<double> hBefore(3 * world.cells.size());
    for (int n = 0; n < kSteps; ++n) {
        for (std::size_t i = 0; i < world.cells.size(); ++i) {
            hBefore[3 * i] = world.cells[i]->Hx;
            hBefore[3 * i + 1] = world.cells[i]->Hy;
            hBefore[3 * i + 2] = world.cells[i]->Hz;
        }
        world.updateE();
        world.updateH();
        run.probe.push_back(component(probe, o.shortAxis));
        run.energy.push_back(yeeEnergy(world, hBefore));
    }
    return run;
}

// The lowest peak of the probe's spectrum, in Hz. 8192 steps span over 100 periods; the Hann
// window and 16-fold padding with a log-parabola through the top three bins place the peak to
// better than 0.01 % of its frequency, and the next excited mode lies over 30 % higher, far
// outside the lobe.
double lowestResonance(const std::vector<double>& probe) {
    const std::size_t padded = 16 * kSteps;
    const std::vector<double> spectrum = physics_support::hannSpectrum(probe, padded);
    const std::size_t firstBin = 3 * padded / kSteps;  // above the static field the impulse leaves
    const double highest = *std::max_element(spectrum.begin() + firstBin, spectrum.end());
    for (std::size_t k = firstBin; k + 1 < spectrum.size(); ++k)
        if (spectrum[k] > 0.05 * highest && spectrum[k] >= spectrum[k - 1] &&
            spectrum[k] > spectrum[k + 1])
            return physics_support::refinedPeak(spectrum, k) / (static_cast<double>(padded) * kDt);
    return 0.0;
}

TEST(PECCavity, LowestResonanceMatchesTheBoxAndEnergyDoesNotGrow) {
    const Orientation orientations[] = {{{13, 10, 7}, 2}, {{7, 13, 10}, 0}, {{10, 7, 13}, 1}};
    for (const Orientation& o : orientations) {
        SCOPED_TRACE("E along axis " + std::to_string(o.shortAxis));
        const CavityRun run = runCavity(o);

        // The two long sides and the analytic frequency of one half wave along each.
        const int u = (o.shortAxis + 1) % 3, w = (o.shortAxis + 2) % 3;
        const double lu = (o.n[u] - 1) * kDel[u], lw = (o.n[w] - 1) * kDel[w];
        const double v = 1.0 / std::sqrt(MU0 * EPS0 * kEpsr);
        const double fAnalytic = 0.5 * v * std::sqrt(1 / (lu * lu) + 1 / (lw * lw));

        // Where the Yee scheme puts that mode: sin(w dt / 2) / (v dt) equals the root of the sum
        // over the axes of (sin(k del / 2) / del)^2, with k = pi / l on the two long sides. At 12
        // and 9 steps per half wavelength this lies 0.38 to 0.41 % below the analytic value (about
        // 0.43 % down from the space steps, a few 0.01 % up from the time step).
        const double su = std::sin(pi / lu * kDel[u] / 2) / kDel[u];
        const double sw = std::sin(pi / lw * kDel[w] / 2) / kDel[w];
        const double fYee = std::asin(v * kDt * std::sqrt(su * su + sw * sw)) / (pi * kDt);
        const double dispersion = std::abs(fYee - fAnalytic) / fAnalytic;
        ASSERT_GT(dispersion, 0.003);
        ASSERT_LT(dispersion, 0.006);

        const double fMeasured = lowestResonance(run.probe);
        // The tolerance: the Yee dispersion error of this mode plus 0.01 % for the peak estimate.
        EXPECT_NEAR(fMeasured, fAnalytic, (dispersion + 1e-4) * fAnalytic)
            << "Yee prediction " << fYee;
        // And the peak sits where the scheme puts it, not merely inside the band (measured: parts
        // in 1e7).
        EXPECT_NEAR(fMeasured, fYee, 1e-4 * fAnalytic);

        // A lossless cavity keeps this energy exactly; rounding moves it by parts in 1e15 over the
        // run, so a growth or loss of 1e-12 is a fault of the update or of the walls.
        const double e0 = run.energy.front();
        ASSERT_GT(e0, 0.0);
        const auto [lo, hi] = std::minmax_element(run.energy.begin(), run.energy.end());
        EXPECT_LT(*hi, e0 * (1 + 1e-12));
        EXPECT_GT(*lo, e0 * (1 - 1e-12));
    }
}

}  // namespace
