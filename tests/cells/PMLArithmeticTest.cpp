// A PMLCell's shared quotients must leave its updates bit for bit as the two-stage formulas give
// them when every quotient is formed afresh: stored results are compared exactly by users. Each
// cell is made just after a decoy whose coefficients differ in one argument only, so a cell handed
// the quotients of another set of coefficients shows.
#include <gtest/gtest.h>

#include <random>

#include "cells/DielectricECell.hpp"
#include "cells/PMLCell.hpp"
#include "cells/PhysicalConstants.hpp"
#include "support/GridSetup.hpp"

namespace {

// Holds the reference coefficients, indexed 0, 1, 2 for x, y, z. P and M differ only in the sign
// of the loss term, and M/P scales the value carried over from the last step: 1 without
// conductivity, negative once S * gDelT exceeds 2 * EPS0 * K. With S = 40, K = 1 and a step of
// 1.7e-12, P is about 8.57e-11 and M about -5.03e-11, a ratio near -0.59.
struct Formula {
    double S[3], K[3], epsr;
    double P(int a) const { return (2.0 * EPS0) * K[a] + S[a] * gDelT; }
    double M(int a) const { return (2.0 * EPS0) * K[a] - S[a] * gDelT; }
};

TEST(PMLArithmetic, UpdatesEqualTheFormulasWithEveryQuotientFormedAfresh) {
    testing_support::setGridSteps(1e-3, 1.3e-3, 0.7e-3, 1.7e-12);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const Formula f{{40 * u(random), 40 * u(random), 40 * u(random)},
                        {1 + 5 * u(random), 1 + 5 * u(random), 1 + 5 * u(random)},
                        1 + 10 * u(random)};
        double decoy[7] = {f.S[0], f.S[1], f.S[2], f.K[0], f.K[1], f.K[2], f.epsr};
        // Cycles through the seven arguments: trial 9 scales index 2, the z conductivity. The
        // decoy must be built before c, and it outlives c, so its quotients are still there to be
        // mixed up.
        decoy[trial % 7] *= 1.5;
        const PMLCell before(decoy[0], decoy[1], decoy[2], decoy[3], decoy[4], decoy[5], decoy[6]);
        PMLCell c(f.S[0], f.S[1], f.S[2], f.K[0], f.K[1], f.K[2], f.epsr);
        DielectricECell bx(1.0), by(1.0), bz(1.0), fx(1.0), fy(1.0), fz(1.0);
        c.backX = &bx, c.backY = &by, c.backZ = &bz, c.frontX = &fx, c.frontY = &fy, c.frontZ = &fz;
        for (Cell* n : {static_cast<Cell*>(&c), static_cast<Cell*>(&bx), static_cast<Cell*>(&by),
                        static_cast<Cell*>(&bz), static_cast<Cell*>(&fx), static_cast<Cell*>(&fy),
                        static_cast<Cell*>(&fz)}) {
            n->Ex = u(random) - 0.5, n->Ey = u(random) - 0.5, n->Ez = u(random) - 0.5;
            n->Hx = u(random) - 0.5, n->Hy = u(random) - 0.5, n->Hz = u(random) - 0.5;
        }
        c.Dx = u(random), c.Dy = u(random), c.Dz = u(random);
        c.Bx = u(random), c.By = u(random), c.Bz = u(random);

        // Everything expected of updateE is worked out before the call, which overwrites the E and
        // D that the formulas take as old values.
        const double Px = f.P(0), Py = f.P(1), Pz = f.P(2), Mx = f.M(0), My = f.M(1), Mz = f.M(2);
        const double d = (2.0 * EPS0) * gDelT, eps = EPS0 * f.epsr;
        const double cHx = (c.Hz - by.Hz) / gDelY - (c.Hy - bz.Hy) / gDelZ;
        const double cHy = (c.Hx - bz.Hx) / gDelZ - (c.Hz - bx.Hz) / gDelX;
        const double cHz = (c.Hy - bx.Hy) / gDelX - (c.Hx - by.Hx) / gDelY;
        const double Dx = (My / Py) * c.Dx + (d / Py) * cHx;
        const double Dy = (Mz / Pz) * c.Dy + (d / Pz) * cHy;
        const double Dz = (Mx / Px) * c.Dz + (d / Px) * cHz;
        // The local Dx is the new density and c.Dx the old one. The axes rotate: Ex decays with
        // the z sums while the x sums weigh the densities, and Ey and Ez follow in cyclic order.
        const double Ex = (Mz / Pz) * c.Ex + (1 / (Pz * eps)) * (Px * Dx - Mx * c.Dx);
        const double Ey = (Mx / Px) * c.Ey + (1 / (Px * eps)) * (Py * Dy - My * c.Dy);
        const double Ez = (My / Py) * c.Ez + (1 / (Py * eps)) * (Pz * Dz - Mz * c.Dz);
        c.updateE();
        EXPECT_EQ(c.Ex, Ex);
        EXPECT_EQ(c.Ey, Ey);
        EXPECT_EQ(c.Ez, Ez);

        // Taken after updateE, so c's E is the new one, while the front neighbours keep their
        // seeded values. The differences have the sign of minus curl E, which is why B adds them
        // just as D adds curl H.
        const double cEx = (fz.Ey - c.Ey) / gDelZ - (fy.Ez - c.Ez) / gDelY;
        const double cEy = (fx.Ez - c.Ez) / gDelX - (fz.Ex - c.Ex) / gDelZ;
        const double cEz = (fy.Ex - c.Ex) / gDelY - (fx.Ey - c.Ey) / gDelX;
        const double Bx = (My / Py) * c.Bx + (d / Py) * cEx;
        const double By = (Mz / Pz) * c.By + (d / Pz) * cEy;
        const double Bz = (Mx / Px) * c.Bz + (d / Px) * cEz;
        const double Hx = (Mz / Pz) * c.Hx + (1 / (Pz * MU0)) * (Px * Bx - Mx * c.Bx);
        const double Hy = (Mx / Px) * c.Hy + (1 / (Px * MU0)) * (Py * By - My * c.By);
        const double Hz = (My / Py) * c.Hz + (1 / (Py * MU0)) * (Pz * Bz - Mz * c.Bz);
        c.updateH();
        EXPECT_EQ(c.Hx, Hx);
        EXPECT_EQ(c.Hy, Hy);
        EXPECT_EQ(c.Hz, Hz);
    }
}

}  // namespace
