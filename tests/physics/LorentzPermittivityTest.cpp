// A Lorentz medium's permittivity, measured by a wave and by a steady current, follows its pole.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "cells/LorentzCell.hpp"
#include "cells/PhysicalConstants.hpp"
#include "physics/Spectrum.hpp"
#include "support/CellTestWorlds.hpp"
#include "support/GridSetup.hpp"

namespace {

using std::numbers::pi;
using cd = std::complex<double>;

// One pole: resonance at 10 GHz, plasma frequency equal to it (static permittivity 2), damping a
// tenth of it. Between 10 and 14.1 GHz the medium reflects and absorbs strongly.
constexpr double kF0 = 10e9;
const double kW0 = 2 * pi * kF0, kWp = kW0, kGamma = 0.1 * kW0;

constexpr double kDz = 1e-3;  // 30 steps per vacuum wavelength at 10 GHz
constexpr std::int32_t kNZ = 1600;
constexpr std::int32_t kSource = 20, kProbe1 = 24, kProbe2 = 29;
constexpr int kSteps = 6000;

struct ColumnRun {
    double dt;
    std::vector<double> e1, e2;  // Ex at the two probes after each step
};

// A column of Lorentz cells along z, one cell across: x and y wrap onto the cell itself, so every
// x and y difference vanishes and the column carries a plane wave (Ex, Hy) along z. PEC bricks
// close its ends. A soft current sheet at kSource launches a pulse; the wave that leaves it towards
// the near wall comes back travelling forward as well, and the far wall is so far that nothing
// returns from it to the probes within the run.
ColumnRun runColumn() {
    const double c0 = 1.0 / std::sqrt(MU0 * EPS0);
    ColumnRun run;
    run.dt = 0.5 * kDz / c0;
    testing_support::setGridSteps(kDz, kDz, kDz, run.dt);
    World3D world;
    testing_support::buildLinked(world, 1, 1, kNZ, [](CellArena& a, std::int32_t) {
        return a.make<LorentzCell>(1, &kWp, &kW0, &kGamma);
    });
    testing_support::wrapPeriodic(world, testing_support::Axis::X);
    testing_support::wrapPeriodic(world, testing_support::Axis::Y);
    testing_support::addPECFacesAlong(world, testing_support::Axis::Z);

    // Derivative of a Gaussian: no static part, spectrum peaking near 9 GHz and still a fifth of
    // its peak at 20 GHz.
    const double tau = 25e-12, t0 = 6 * tau;
    Cell* source = world.cellAt(0, 0, kSource);
    for (int n = 0; n < kSteps; ++n) {
        const double u = (n * run.dt - t0) / tau;
        source->addJx(-u * std::exp(-u * u));  // replaces the stored current each step
        world.updateE();
        world.updateH();
        run.e1.push_back(world.cellAt(0, 0, kProbe1)->Ex);
        run.e2.push_back(world.cellAt(0, 0, kProbe2)->Ex);
    }
    return run;
}

TEST(LorentzMedium, MeasuredPermittivityFollowsThePole) {
    const ColumnRun run = runColumn();
    const double c0 = 1.0 / std::sqrt(MU0 * EPS0);
    const double d = (kProbe2 - kProbe1) * kDz;

    // The signal must have died away at both probes, or the transforms below are cut short.
    double peak = 0.0;
    for (double e : run.e1) peak = std::max(peak, std::abs(e));
    ASSERT_GT(peak, 0.0);
    EXPECT_LT(std::abs(run.e1.back()), 1e-9 * peak);
    EXPECT_LT(std::abs(run.e2.back()), 1e-9 * peak);

    for (const double fRatio : {0.3, 0.5, 0.8, 1.0, 1.2, 1.6, 2.0}) {
        const double f = fRatio * kF0, w = 2 * pi * f;
        SCOPED_TRACE(f);
        // Forward waves only: E2 / E1 = exp(-j k d), so the complex wavenumber k is measured.
        const cd ratio =
            physics_support::dftAt(run.e2, f, run.dt) / physics_support::dftAt(run.e1, f, run.dt);
        const cd k = cd(0, 1) * std::log(ratio) / d;
        // The grid's own dispersion relation, sin(k dz / 2) / dz = sqrt(eps) sin(w dt / 2) / (c
        // dt), turns k into the permittivity the wave met, free of the grid's phase error.
        const cd sk = std::sin(k * kDz / 2.0) / kDz;
        const double sw = std::sin(w * run.dt / 2) / (c0 * run.dt);
        const cd epsMeasured = sk * sk / (sw * sw);
        const cd epsExpected = 1.0 + kWp * kWp / (kW0 * kW0 - w * w + cd(0, 1) * w * kGamma);
        // Tolerance: the central differences of the pole equation misplace w^2 by about
        // (w dt)^2 / 12 of itself, 1e-3 of w0^2 at 10 GHz; near the resonance only the damping
        // term (0.1 w0^2) stands beside it in the denominator, which makes that a 1 % error of
        // the permittivity there (measured 0.9 %) and a few 0.1 % elsewhere. 1.5 % leaves room
        // for that and still fails on any wrong pole weight.
        EXPECT_LT(std::abs(epsMeasured - epsExpected), 0.015 * std::abs(epsExpected))
            << "measured " << epsMeasured << " expected " << epsExpected;
    }
}

// A uniform, steady current density in a Lorentz medium with no curl of H charges it like a
// capacitor: once the poles' transients have died away, E ramps at -J / (EPS0 * eps_s) with the
// static permittivity eps_s = 1 + sum over the poles of plasmon^2 / oscillator^2. The scheme's
// central differences hold this exactly for any time step, so only rounding separates the two.
TEST(LorentzMedium, SteadyCurrentChargesItAtTheStaticPermittivity) {
    const double c0 = 1.0 / std::sqrt(MU0 * EPS0);
    const double dt = 0.5 * kDz / c0;
    testing_support::setGridSteps(kDz, kDz, kDz, dt);
    const double plasmon[] = {kWp, 0.5 * 3 * kW0}, oscillator[] = {kW0, 3 * kW0},
                 damping[] = {kGamma, 0.3 * 3 * kW0};
    World3D world;
    testing_support::buildLinked(world, 1, 1, 1, [&](CellArena& a, std::int32_t) {
        return a.make<LorentzCell>(2, plasmon, oscillator, damping);
    });
    // The cell is its own neighbour on every side: a uniform, infinite medium.
    for (auto axis : {testing_support::Axis::X, testing_support::Axis::Y, testing_support::Axis::Z})
        testing_support::wrapPeriodic(world, axis);

    const double j = 2.5;  // A/m^2, injected once and left in force
    world.cells[0]->addJy(j);
    double previous = 0.0;
    for (int n = 0; n < kSteps; ++n) {
        previous = world.cells[0]->Ey;
        world.updateE();
        world.updateH();
    }
    const double rate = (world.cells[0]->Ey - previous) / dt;
    double epsStatic = 1.0;
    for (int p = 0; p < 2; ++p) epsStatic += std::pow(plasmon[p] / oscillator[p], 2);
    EXPECT_NEAR(rate, -j / (EPS0 * epsStatic), 1e-9 * j / EPS0);
    EXPECT_EQ(world.cells[0]->Ex, 0.0);
    EXPECT_EQ(world.cells[0]->Ez, 0.0);
}

}  // namespace
