// A plane wave made on the layer world's source row meets a dielectric half-space below it; the
// reflection must follow the Fresnel coefficient (1 - n) / (1 + n) across the pulse's band.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "cells/DielectricECell.hpp"
#include "cells/PhysicalConstants.hpp"
#include "support/GridSetup.hpp"
#include "world/World2D.hpp"

namespace {

using testing_support::buildLinked;
using testing_support::setGridSteps;

constexpr double kStep = 1e-3;
constexpr double kCourant = 0.5;  // c delT / delZ
constexpr double kIndex = 2.0;    // epsr 4
constexpr std::int32_t kNZ = 1400, kInterface = 700, kProbe = 1000;
// The incident pulse passes the probe near step 980, the reflection near 2180; the next arrival
// (the reflection sent back down by the top wall) comes after step 3650.
constexpr std::int32_t kSteps = 3400;

double pulse(std::int32_t n) {
    const double t = (n - 180.0) / 36.0;
    return std::exp(-t * t);
}

// The history at the probe of the E component of the mode, in a layer one cell wide (periodic
// in x, so a plane wave along z) whose cells below kInterface have relative permittivity epsr.
std::vector<double> probeHistory(bool te, double epsr) {
    setGridSteps(kStep, kStep, kStep, kCourant * kStep * std::sqrt(EPS0 * MU0));
    World2D layer;
    buildLinked(layer, 1, 1, kNZ, [&](CellArena& arena, std::int32_t z) {
        return arena.make<DielectricECell>(z < kInterface ? epsr : 1.0);
    });
    layer.TE = te;
    testing::internal::CaptureStdout();
    layer.addPeriodicBoundaryBricks();
    testing::internal::GetCapturedStdout();
    layer.sourceLength = kSteps;
    for (std::int32_t n = 0; n < kSteps; ++n) layer.source.push_back(pulse(n));

    std::vector<double> history;
    const Cell* probe = layer.cellAt(0, 0, kProbe);
    while (layer.timeStep < layer.sourceLength) {
        layer.updateE();
        if (te) layer.addSourceTE();
        layer.updateH();
        if (!te) layer.addSourceTM();
        ++layer.timeStep;
        history.push_back(te ? probe->Ey : probe->Ex);
    }
    return history;
}

std::complex<double> dft(const std::vector<double>& s, double omegaDelT) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < s.size(); ++n)
        sum += s[n] * std::exp(std::complex<double>(0.0, -omegaDelT * static_cast<double>(n)));
    return sum;
}

TEST(LayerFresnel, HalfSpaceReflectsWithTheFresnelCoefficientTEAndTM) {
    const double fresnel = (1.0 - kIndex) / (1.0 + kIndex);
    // Tolerance. On the Yee grid an abrupt permittivity step between two E nodes reflects with
    // (e^{-ik1/2} - n e^{-ik2/2}) / (e^{ik1/2} + n e^{-ik2/2}), k1 and k2 the discrete wavenumbers
    // per cell; referred to the midpoint between the nodes it is real, and it differs from the
    // Fresnel value by 0.0075 at 30 vacuum cells per wavelength and 0.0093 at 27. The band is
    // checked to lie above 27 cells per wavelength, and the DFT of the time-gated pulses adds well
    // under 0.001.
    constexpr double kTolerance = 0.010;
    for (const bool te : {true, false}) {
        SCOPED_TRACE(te ? "TE" : "TM");
        const std::vector<double> vacuum = probeHistory(te, 1.0);
        const std::vector<double> withHalfSpace = probeHistory(te, kIndex * kIndex);
        std::vector<double> reflected(vacuum.size());
        for (std::size_t n = 0; n < vacuum.size(); ++n) reflected[n] = withHalfSpace[n] - vacuum[n];

        // The band: where the incident spectrum is within 20 dB of its peak.
        double peak = 0.0;
        std::vector<double> omegas, magnitudes;
        for (double w = 0.001; w < 0.5; w += 0.001) {
            omegas.push_back(w);
            magnitudes.push_back(std::abs(dft(vacuum, w)));
            peak = std::max(peak, magnitudes.back());
        }
        double worst = 0.0, bandTop = 0.0;
        int checked = 0;
        for (std::size_t k = 0; k < omegas.size(); ++k) {
            if (magnitudes[k] < 0.1 * peak) continue;
            const double w = omegas[k];
            // The discrete vacuum wavenumber per cell (Yee dispersion), and the phase of the path
            // from the probe down to the step between the nodes kInterface - 1 and kInterface and
            // back.
            const double k1 = 2.0 * std::asin(std::sin(w / 2.0) / kCourant);
            const double path = 2.0 * (kProbe - (kInterface - 0.5));
            const std::complex<double> r =
                dft(reflected, w) / dft(vacuum, w) * std::exp(std::complex<double>(0.0, k1 * path));
            worst = std::max(worst, std::abs(r - fresnel));
            bandTop = std::max(bandTop, w);
            ++checked;
        }
        const double cellsPerWavelength = 2.0 * std::numbers::pi * kCourant / bandTop;
        EXPECT_GT(checked, 20);
        EXPECT_GT(cellsPerWavelength, 27.0);
        EXPECT_LT(worst, kTolerance);
        std::fprintf(stderr,
                     "%s: worst |R - Fresnel| %.5f over the band up to %.1f cells/wavelength\n",
                     te ? "TE" : "TM", worst, cellsPerWavelength);
    }
}

}  // namespace
