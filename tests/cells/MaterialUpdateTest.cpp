// The field updates of the PML, Lorentz and dielectric cells, and how each takes injections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/PMLCell.hpp"
#include "cells/PhysicalConstants.hpp"
#include "support/CellTestWorlds.hpp"
#include "support/GridSetup.hpp"

namespace {

using testing_support::buildLinked;
using testing_support::closeWithPECBricks;

constexpr double kDx = 1e-3, kDy = 1.5e-3, kDz = 0.8e-3;
// Half the 3-D vacuum stability limit for these steps.
const double kDt =
    0.5 / (299792458.0 * std::sqrt(1 / (kDx * kDx) + 1 / (kDy * kDy) + 1 / (kDz * kDz)));

class MaterialUpdate : public ::testing::Test {
protected:
    void SetUp() override { testing_support::setGridSteps(kDx, kDy, kDz, kDt); }
};

struct Fields {
    std::vector<double> e, h;
};

// Fills every cell with the same reproducible pseudo-random fields, whatever the cell class.
void seedFields(World3D& world) {
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (Cell* c : world.cells) {
        c->Ex = u(rng), c->Ey = u(rng), c->Ez = u(rng);
        c->Hx = u(rng) / 377.0, c->Hy = u(rng) / 377.0, c->Hz = u(rng) / 377.0;
    }
}

// A 6 x 5 x 4 PEC box of cells from make, seeded and advanced for steps full time steps; inspect
// sees the world before it goes away.
Fields runClosedBox(const CellMaker& make, int steps,
                    const std::function<void(const World3D&)>& inspect = {}) {
    World3D world;
    buildLinked(world, 6, 5, 4, make);
    closeWithPECBricks(world);
    seedFields(world);
    for (int n = 0; n < steps; ++n) {
        world.updateE();
        world.updateH();
    }
    Fields f;
    for (const Cell* c : world.cells) {
        f.e.insert(f.e.end(), {c->Ex, c->Ey, c->Ez});
        f.h.insert(f.h.end(), {c->Hx, c->Hy, c->Hz});
    }
    if (inspect) inspect(world);
    return f;
}

double maxAbs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

// Largest difference relative to the largest field of the reference, per field family. Both runs
// do the same physics through different arithmetic, so only rounding may separate them: a few
// hundred operations per value stay near 1e-14, while any wrong coefficient shifts the
// fields by a fraction of themselves within the first step.
void expectSameFields(const Fields& got, const Fields& ref) {
    ASSERT_EQ(got.e.size(), ref.e.size());
    const double eScale = maxAbs(ref.e), hScale = maxAbs(ref.h);
    ASSERT_GT(eScale, 0.0);
    ASSERT_GT(hScale, 0.0);
    double eErr = 0.0, hErr = 0.0;
    for (std::size_t i = 0; i < ref.e.size(); ++i) {
        eErr = std::max(eErr, std::abs(got.e[i] - ref.e[i]) / eScale);
        hErr = std::max(hErr, std::abs(got.h[i] - ref.h[i]) / hScale);
    }
    EXPECT_LT(eErr, 1e-12);
    EXPECT_LT(hErr, 1e-12);
}

constexpr int kSteps = 60;

TEST_F(MaterialUpdate, LosslessPMLAdvancesLikeDielectricOfSameEpsr) {
    for (const double epsr : {1.0, 2.5, 11.7}) {
        SCOPED_TRACE(epsr);
        const Fields ref = runClosedBox(
            [&](CellArena& a, std::int32_t) { return a.make<DielectricECell>(epsr); }, kSteps);
        const Fields pml = runClosedBox(
            [&](CellArena& a, std::int32_t) {
                return a.make<PMLCell>(0.0, 0.0, 0.0, 1.0, 1.0, 1.0, epsr);
            },
            kSteps);
        expectSameFields(pml, ref);
    }
}

// No pole, or poles without plasma frequency, leave vacuum: the cell must advance like a vacuum
// dielectric, and the pole currents of the idle poles stay zero.
TEST_F(MaterialUpdate, LorentzCellWithoutActivePolesAdvancesLikeVacuum) {
    struct Case {
        int numPoles;
        std::vector<double> plasmon, oscillator, damping;
    };
    const Case cases[] = {
        {0, {0.0}, {0.0}, {0.0}},
        {2, {0.0, 0.0}, {3e10, 7e10}, {1e9, 0.0}},
    };
    const Fields ref = runClosedBox(
        [](CellArena& a, std::int32_t) { return a.make<DielectricECell>(1.0); }, kSteps);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numPoles);
        const auto idlePoles = [](const World3D& world) {
            for (const Cell* c : world.cells) {
                const auto* cell = static_cast<const LorentzCell*>(c);
                for (int p = 0; p < cell->numPoles; ++p) {
                    ASSERT_EQ(cell->Jx[p], 0.0);
                    ASSERT_EQ(cell->Jy[p], 0.0);
                    ASSERT_EQ(cell->Jz[p], 0.0);
                }
            }
        };
        const Fields got = runClosedBox(
            [&](CellArena& a, std::int32_t) {
                return a.make<LorentzCell>(c.numPoles, c.plasmon.data(), c.oscillator.data(),
                                           c.damping.data());
            },
            kSteps, idlePoles);
        expectSameFields(got, ref);
    }
}

// From rest (E and the pole currents zero) with a nonzero curl of H, the first E update gives each
// pole the current gamma * E / (2 dt): the central difference of E over two steps, of which the
// earlier one is zero.
TEST_F(MaterialUpdate, FirstLorentzUpdateFromRestGivesEachPoleItsShareOfE) {
    const double plasmon[] = {2e11, 5e10, 9e10};
    const double oscillator[] = {1e11, 0.0, 4e11};
    const double damping[] = {0.0, 3e10, 1e12};
    World3D world;
    buildLinked(world, 3, 3, 3, [&](CellArena& a, std::int32_t) {
        return a.make<LorentzCell>(3, plasmon, oscillator, damping);
    });
    seedFields(world);
    for (Cell* c : world.cells) c->Ex = c->Ey = c->Ez = 0.0;

    // Only the far corner cells have all three back links; updateE reads no other neighbour.
    int checked = 0;
    for (std::int32_t x = 1; x < 3; ++x)
        for (std::int32_t y = 1; y < 3; ++y)
            for (std::int32_t z = 1; z < 3; ++z) {
                auto* cell = static_cast<LorentzCell*>(world.cellAt(x, y, z));
                cell->updateE();
                ++checked;
                EXPECT_EQ(cell->ExPrev, 0.0);
                EXPECT_EQ(cell->EyPrev, 0.0);
                EXPECT_EQ(cell->EzPrev, 0.0);
                const double e[] = {cell->Ex, cell->Ey, cell->Ez};
                const double* j[] = {cell->Jx, cell->Jy, cell->Jz};
                for (int k = 0; k < 3; ++k) {
                    ASSERT_NE(e[k], 0.0);
                    for (int p = 0; p < 3; ++p) {
                        const double expected = cell->gamma[p] * e[k] / (2.0 * gDelT);
                        EXPECT_NEAR(j[k][p], expected, 1e-14 * std::abs(expected))
                            << "component " << k << " pole " << p;
                        EXPECT_EQ(cell->JxPrev[p], 0.0);
                    }
                }
            }
    EXPECT_EQ(checked, 8);
}

TEST_F(MaterialUpdate, UndampedPoleWeights) {
    const double wp = 3e11, w0 = 2e11, none = 0.0;
    LorentzCell cell(1, &wp, &w0, &none);
    EXPECT_DOUBLE_EQ(cell.alpha[0], 2.0 - (kDt * w0) * (kDt * w0));
    EXPECT_EQ(cell.xi[0], -1.0);
    EXPECT_DOUBLE_EQ(cell.gamma[0], wp * wp * EPS0 * kDt * kDt);
}

// A Lorentz cell's injected current is a stored value: the last call wins, nothing changes until
// the next E update, and it acts again in every later update until replaced. Zero poles and zero
// curl make each E update add exactly -JSrc * c3 with c3 = dt / EPS0.
TEST_F(MaterialUpdate, LorentzInjectedCurrentReplacesAndStaysInForce) {
    const double none = 0.0;
    const double c3 = kDt / EPS0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        DielectricECell still(1.0);  // neighbour at rest: zero curl
        LorentzCell cell(0, &none, &none, &none);
        cell.backX = cell.backY = cell.backZ = &still;
        void (LorentzCell::*inject)(double) = k == 0   ? &LorentzCell::addJx
                                              : k == 1 ? &LorentzCell::addJy
                                                       : &LorentzCell::addJz;
        double LorentzCell::*field = k == 0   ? &LorentzCell::Ex
                                     : k == 1 ? &LorentzCell::Ey
                                              : &LorentzCell::Ez;

        (cell.*inject)(5.0);
        (cell.*inject)(2.0);
        EXPECT_EQ(cell.*field, 0.0);
        cell.updateE();
        EXPECT_DOUBLE_EQ(cell.*field, -2.0 * c3);
        cell.updateE();
        EXPECT_DOUBLE_EQ(cell.*field, -4.0 * c3);
        (cell.*inject)(0.0);
        cell.updateE();
        EXPECT_DOUBLE_EQ(cell.*field, -4.0 * c3);
        for (int other = 0; other < 3; ++other)
            if (other != k) {
                EXPECT_EQ((other == 0 ? cell.Ex : other == 1 ? cell.Ey : cell.Ez), 0.0);
            }
    }
}

// With poles, an injection lowers the new E by JSrc * c3 against an identical cell without it.
TEST_F(MaterialUpdate, LorentzInjectionWithPolesLowersEByC3) {
    const double wp = 3e11, w0 = 2e11, g = 1e10;
    DielectricECell back(1.0);
    back.Hx = 1e-3, back.Hy = -2e-3, back.Hz = 0.5e-3;
    LorentzCell plain(1, &wp, &w0, &g), injected(1, &wp, &w0, &g);
    for (LorentzCell* c : {&plain, &injected}) c->backX = c->backY = c->backZ = &back;
    injected.addJx(0.25);
    injected.addJz(-0.5);
    plain.updateE();
    injected.updateE();
    ASSERT_NE(plain.Ex, 0.0);
    EXPECT_NEAR(injected.Ex - plain.Ex, -0.25 * injected.c3, 1e-12 * std::abs(0.25 * injected.c3));
    EXPECT_EQ(injected.Ey, plain.Ey);
    EXPECT_NEAR(injected.Ez - plain.Ez, 0.5 * injected.c3, 1e-12 * std::abs(0.5 * injected.c3));
}

// A dielectric takes injections at once and adds them up; a Lorentz cell's magnetic injections act
// at once as well. Each touches only its own component.
TEST_F(MaterialUpdate, ImmediateInjectionsSumAndTouchOnlyTheirComponent) {
    const double epsr = 4.0, none = 0.0;
    const double eCoef = kDt / (EPS0 * epsr), hCoef = kDt / MU0;
    struct Case {
        void (Cell::*inject)(double);
        int component;  // Ex, Ey, Ez, Hx, Hy, Hz
    };
    const Case cases[] = {{&Cell::addJx, 0}, {&Cell::addJy, 1}, {&Cell::addJz, 2},
                          {&Cell::addMx, 3}, {&Cell::addMy, 4}, {&Cell::addMz, 5}};
    for (const Case& c : cases) {
        for (const bool lorentz : {false, true}) {
            if (lorentz && c.component < 3) continue;  // stored, covered above
            SCOPED_TRACE(std::to_string(c.component) + (lorentz ? " Lorentz" : " dielectric"));
            DielectricECell dielectric(epsr);
            LorentzCell dispersive(0, &none, &none, &none);
            Cell& cell = lorentz ? static_cast<Cell&>(dispersive) : dielectric;
            double* f[] = {&cell.Ex, &cell.Ey, &cell.Ez, &cell.Hx, &cell.Hy, &cell.Hz};
            // Start values of the size of one injection, so that a lost or doubled term shows.
            auto start = [&](int k) { return (k + 1.0) * (k < 3 ? eCoef : hCoef); };
            for (int k = 0; k < 6; ++k) *f[k] = start(k);
            (cell.*c.inject)(0.75);
            (cell.*c.inject)(-0.25);
            const double coef = c.component < 3 ? eCoef : hCoef;
            for (int k = 0; k < 6; ++k)
                EXPECT_DOUBLE_EQ(*f[k], k == c.component ? start(k) - 0.5 * coef : start(k)) << k;
        }
    }
}

}  // namespace
