// The run kernels over structure-of-arrays state give, bit for bit, what the per-cell functions
// give cell by cell as the array engine calls them: Lorentz runs of 0 to 5 poles (the unrolled
// kernels and the chunked one past 3), with weights per cell or one material's, and PML runs
// graded along x. Every cell of a run has
// coefficients of its own and seeded random state; the run sits inside larger arrays, at a slot
// other than the first, so a wrong slot, stride or pole index shows, and so does a write outside
// the run.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cells/ArrayStencil.hpp"
#include "cells/Curl.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/LorentzCellWeights.hpp"
#include "cells/LorentzRunArrays.hpp"
#include "cells/LorentzRunKernel.hpp"
#include "cells/PMLCell.hpp"
#include "cells/PMLVaryingKernel.hpp"
#include "support/GridSetup.hpp"

namespace {

constexpr double kDx = 1e-3, kDy = 1.3e-3, kDz = 0.7e-3, kDt = 1.1e-12;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Equal bit for bit, element by element.
void expectSameBits(const std::vector<double>& got, const std::vector<double>& want,
                    const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(bits(got[i]), bits(want[i]))
            << what << " at " << i << ": " << got[i] << " vs " << want[i];
}

// Six field arrays over (length + 2) x 3 x 3 cells, x fastest; the run is cells 1 .. length of the
// middle row, so every neighbour it reads lies inside the arrays.
struct Grid {
    std::size_t nx, sy, sz;
    std::vector<double> f[6];  // Ex, Ey, Ez, Hx, Hy, Hz
    explicit Grid(std::size_t length, std::mt19937_64& random)
        : nx(length + 2), sy(nx), sz(3 * nx) {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (auto& a : f) {
            a.resize(9 * nx);
            for (double& v : a) v = u(random);
        }
    }
    Stencil stencil() const { return {sy, sz, kDx, kDy, kDz}; }
    std::size_t first() const { return 1 + sy + sz; }  // field index of the run's first cell
    double* at(int k) { return f[k].data(); }
};

// Cell::curlH and Cell::curlE with the six divisions as one vector division, as the array engine
// forms them for a cell it steps one at a time.
Curl curlHOfOne(Grid& g, std::size_t i) {
    const double *hx = g.at(3), *hy = g.at(4), *hz = g.at(5);
    return curlOfDifferences(hz[i] - hz[i - g.sy], hx[i] - hx[i - g.sz], hy[i] - hy[i - 1],
                             hy[i] - hy[i - g.sz], hz[i] - hz[i - 1], hx[i] - hx[i - g.sy], kDy,
                             kDz, kDx, kDz, kDx, kDy);
}
Curl curlEOfOne(Grid& g, std::size_t i) {
    const double *ex = g.at(0), *ey = g.at(1), *ez = g.at(2);
    return curlOfDifferences(ey[i + g.sz] - ey[i], ez[i + 1] - ez[i], ex[i + g.sy] - ex[i],
                             ez[i + g.sy] - ez[i], ex[i + g.sz] - ex[i], ey[i + 1] - ey[i], kDz,
                             kDx, kDy, kDy, kDz, kDx);
}

struct LorentzRunCase {
    int poles;
    std::size_t length;
    bool oneMaterial;  // every cell of one material, the kernel given its weights once
};

void PrintTo(const LorentzRunCase& c, std::ostream* os) {
    *os << c.poles << " poles, " << c.length << " cells" << (c.oneMaterial ? ", one material" : "");
}

class LorentzRun : public ::testing::TestWithParam<LorentzRunCase> {
protected:
    void SetUp() override { testing_support::setGridSteps(kDx, kDy, kDz, kDt); }
};

// Two E half steps and one H half step of the run against the cells' own functions, with H
// changed between the E steps, so the currents and E one step back that the first step leaves
// are the ones the second reads. The state's arrays hold two more cells on each side.
TEST_P(LorentzRun, MatchesTheCellsOneByOne) {
    const auto [poles, length, oneMaterial] = GetParam();
    std::mt19937_64 random(1000 * poles + length);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Grid run(length, random);
    Grid ref = run;

    constexpr std::size_t kBefore = 2, kAfter = 2;
    std::vector<std::unique_ptr<LorentzCell>> cells;
    LorentzRunArrays arrays(poles, kBefore + length + kAfter);
    std::vector<double> plasmon, oscillator, damping;
    for (std::size_t s = 0; s < arrays.cells(); ++s) {
        if (!oneMaterial || s == 0) plasmon.clear(), oscillator.clear(), damping.clear();
        for (int k = 0; k < poles && (!oneMaterial || s == 0); ++k) {
            plasmon.push_back(2e10 + 8e10 * u(random));
            oscillator.push_back(1e10 + 5e10 * u(random));
            damping.push_back(1e8 + 5e9 * u(random));
        }
        auto c =
            std::make_unique<LorentzCell>(poles, plasmon.data(), oscillator.data(), damping.data());
        c->ExPrev = u(random) - 0.5, c->EyPrev = u(random) - 0.5, c->EzPrev = u(random) - 0.5;
        c->JxSrc = u(random) - 0.5, c->JySrc = 0.0, c->JzSrc = u(random) - 0.5;
        for (double* a : {c->Jx, c->Jy, c->Jz, c->JxPrev, c->JyPrev, c->JzPrev})
            for (int k = 0; k < poles; ++k) a[k] = 1e-3 * (u(random) - 0.5);
        arrays.gather(s, *c);
        cells.push_back(std::move(c));
    }

    const Stencil st = run.stencil();
    const std::size_t i0 = run.first(), i1 = i0 + length;
    const std::vector<double> material = LorentzRunArrays::materialWeights(*cells[0]);
    const LorentzCellWeights own(cells.size(), poles, arrays.state().poleStride,
                                 [&](std::size_t s) { return cells[s].get(); });
    for (int step = 0; step < 2; ++step) {
        if (oneMaterial)
            lorentz::advanceERun<true>(
                poles, run.at(0), run.at(1), run.at(2), run.at(3), run.at(4), run.at(5), i0, i1, st,
                lorentz::withMaterial(arrays.state(), material.data(), poles), kBefore, kDt);
        else
            lorentz::advanceERun(poles, run.at(0), run.at(1), run.at(2), run.at(3), run.at(4),
                                 run.at(5), i0, i1, st, own.into(arrays.state()), kBefore, kDt);
        for (std::size_t j = 0; j < length; ++j) {
            LorentzCell& c = *cells[kBefore + j];
            const std::size_t i = i0 + j;
            lorentz::advanceE(ref.f[0][i], ref.f[1][i], ref.f[2][i], c.ExPrev, c.EyPrev, c.EzPrev,
                              c.ExNext, c.EyNext, c.EzNext, c.JxSrc, c.JySrc, c.JzSrc, c.poles(),
                              c.c1, c.c2, c.c3, kDt, curlHOfOne(ref, i));
        }
        for (int k = 0; k < 3; ++k)
            expectSameBits(run.f[k], ref.f[k], "E step " + std::to_string(step));
        // Another H for the second step, the same in both.
        for (int k = 3; k < 6; ++k)
            for (std::size_t i = 0; i < run.f[k].size(); ++i)
                run.f[k][i] = ref.f[k][i] = ref.f[k][i] * 0.75 + 0.125;
    }
    lorentz::advanceHRun(run.at(3), run.at(4), run.at(5), run.at(0), run.at(1), run.at(2), i0, i1,
                         st, own.hCoef() + kBefore);
    for (std::size_t j = 0; j < length; ++j) {
        const std::size_t i = i0 + j;
        dielectric::advance(ref.f[3][i], ref.f[4][i], ref.f[5][i], curlEOfOne(ref, i),
                            cells[kBefore + j]->hCoef);
    }
    for (int k = 3; k < 6; ++k) expectSameBits(run.f[k], ref.f[k], "H step");

    // Every slot's state as its cell keeps it, those outside the run untouched.
    const std::size_t poleValues = 6 * static_cast<std::size_t>(poles);
    for (std::size_t s = 0; s < arrays.cells(); ++s) {
        std::vector<double> gotCell(6), gotPoles(poleValues), wantCell(6), wantPoles(poleValues);
        arrays.saveState(s, gotCell.data(), gotPoles.data());
        cells[s]->saveState(wantCell.data(), wantPoles.data());
        expectSameBits(gotCell, wantCell, "cell state of slot " + std::to_string(s));
        expectSameBits(gotPoles, wantPoles, "pole state of slot " + std::to_string(s));
    }
}

std::vector<LorentzRunCase> lorentzCases() {
    std::vector<LorentzRunCase> cases;
    for (bool oneMaterial : {false, true})
        for (int poles : {0, 1, 2, 3, 5})
            for (std::size_t length : {1, 3, 8, 17, 70})
                cases.push_back({poles, length, oneMaterial});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PolesAndLengths, LorentzRun, ::testing::ValuesIn(lorentzCases()),
                         [](const auto& info) {
                             return std::to_string(info.param.poles) + "Poles" +
                                    std::to_string(info.param.length) + "Cells" +
                                    (info.param.oneMaterial ? "OneMaterial" : "");
                         });

// A checkpoint's state goes into a slot and comes out the same; the slot's neighbours keep theirs.
TEST(LorentzRunArrays, LoadsAndSavesTheCheckpointLayout) {
    constexpr int kPoles = 2;
    LorentzRunArrays arrays(kPoles, 3);
    const double cell[6] = {1, 2, 3, 4, 5, 6};
    double poles[6 * kPoles];
    for (int k = 0; k < 6 * kPoles; ++k) poles[k] = 10.0 + k;
    arrays.loadState(1, cell, poles);
    double gotCell[6], gotPoles[6 * kPoles];
    arrays.saveState(1, gotCell, gotPoles);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(gotCell[k], cell[k]);
    for (int k = 0; k < 6 * kPoles; ++k) EXPECT_EQ(gotPoles[k], poles[k]);
    arrays.saveState(0, gotCell, gotPoles);
    for (double v : gotPoles) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(arrays.injected(0, 1), 4.0);
}

// The 18 coefficient columns of a run of PML cells, as the array engine lays out a varying run.
std::vector<double> blockOf(const std::vector<std::unique_ptr<PMLCell>>& cells) {
    const std::size_t n = cells.size();
    std::vector<double> block(18 * n);
    for (std::size_t t = 0; t < n; ++t) {
        const PMLCell& c = *cells[t];
        const pml::Sums s =
            pml::sumsOf(c.sxDelT, c.syDelT, c.szDelT, c.kx2Eps0, c.ky2Eps0, c.kz2Eps0);
        const PMLQuotients& q = *c.quotients;
        const double column[18] = {s.Px,     s.Py,     s.Pz,     s.Mx,    s.My,    s.Mz,
                                   q.decayX, q.decayY, q.decayZ, q.curlX, q.curlY, q.curlZ,
                                   q.toEX,   q.toEY,   q.toEZ,   q.toHX,  q.toHY,  q.toHZ};
        for (std::size_t k = 0; k < 18; ++k) block[k * n + t] = column[k];
    }
    return block;
}

class PMLVaryingRun : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override { testing_support::setGridSteps(kDx, kDy, kDz, kDt); }
};

// E then H of a run graded along x (each cell its own x conductivity and stretch, the y and z
// ones and the permittivity the run's) against pml::advance with each cell's own coefficients.
TEST_P(PMLVaryingRun, MatchesTheCellsOneByOne) {
    const std::size_t length = GetParam();
    std::mt19937_64 random(77 + length);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Grid run(length, random);
    Grid ref = run;
    std::vector<std::unique_ptr<PMLCell>> cells;
    const double sy = 30 * u(random), sz = 30 * u(random), ky = 1 + u(random), epsr = 1 + u(random);
    for (std::size_t t = 0; t < length; ++t)
        cells.push_back(
            std::make_unique<PMLCell>(40 * u(random), sy, sz, 1 + 4 * u(random), ky, 1.0, epsr));
    const std::vector<double> block = blockOf(cells);
    std::vector<double> columns(pml::kAlongXColumns * length);
    pml::AcrossRun across;
    ASSERT_TRUE(pml::splitAlongX(block.data(), length, columns.data(), across));

    // Flux densities of two more cells on each side, which the run must leave alone.
    std::vector<double> flux[6];
    for (auto& g : flux) {
        g.resize(length + 4);
        for (double& v : g) v = u(random) - 0.5;
    }
    std::vector<double> refFlux[6];
    for (int k = 0; k < 6; ++k) refFlux[k] = flux[k];

    const Stencil st = run.stencil();
    const std::size_t i0 = run.first(), i1 = i0 + length;
    pml::advanceVaryingAlongX<true>(run.at(0), run.at(1), run.at(2), flux[0].data() + 2,
                                    flux[1].data() + 2, flux[2].data() + 2, run.at(3), run.at(4),
                                    run.at(5), columns.data(), length, across, i0, i1, st);
    pml::advanceVaryingAlongX<false>(run.at(3), run.at(4), run.at(5), flux[3].data() + 2,
                                     flux[4].data() + 2, flux[5].data() + 2, run.at(0), run.at(1),
                                     run.at(2), columns.data(), length, across, i0, i1, st);
    for (int half = 0; half < 2; ++half)
        for (std::size_t t = 0; t < length; ++t) {
            const PMLCell& c = *cells[t];
            const pml::Sums s =
                pml::sumsOf(c.sxDelT, c.syDelT, c.szDelT, c.kx2Eps0, c.ky2Eps0, c.kz2Eps0);
            const PMLQuotients& q = *c.quotients;
            const std::size_t i = i0 + t, p = t + 2;
            double xPrev, yPrev, zPrev;
            if (half == 0)
                pml::advance(ref.f[0][i], ref.f[1][i], ref.f[2][i], refFlux[0][p], refFlux[1][p],
                             refFlux[2][p], xPrev, yPrev, zPrev,
                             curlH(ref.at(3), ref.at(4), ref.at(5), i, st), s, q, q.toEX, q.toEY,
                             q.toEZ);
            else
                pml::advance(ref.f[3][i], ref.f[4][i], ref.f[5][i], refFlux[3][p], refFlux[4][p],
                             refFlux[5][p], xPrev, yPrev, zPrev,
                             curlE(ref.at(0), ref.at(1), ref.at(2), i, st), s, q, q.toHX, q.toHY,
                             q.toHZ);
        }
    for (int k = 0; k < 6; ++k) {
        expectSameBits(run.f[k], ref.f[k], "field " + std::to_string(k));
        expectSameBits(flux[k], refFlux[k], "flux " + std::to_string(k));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PMLVaryingRun, ::testing::Values(1, 3, 8, 10, 17));

// A run along which a coefficient other than the x ones changes is refused: it needs every column.
TEST(PMLVaryingRunSplit, RefusesARunWhoseOtherCoefficientsChange) {
    testing_support::setGridSteps(kDx, kDy, kDz, kDt);
    const struct {
        const char* what;
        double sy, sz, ky, kz, epsr;  // of the run's last cell; the others have 5, 7, 2, 3, 1.5
        bool split;
    } cases[] = {
        {"only x changes", 5, 7, 2, 3, 1.5, true},  {"y conductivity", 6, 7, 2, 3, 1.5, false},
        {"z conductivity", 5, 8, 2, 3, 1.5, false}, {"y stretch", 5, 7, 2.5, 3, 1.5, false},
        {"z stretch", 5, 7, 2, 3.5, 1.5, false},    {"permittivity", 5, 7, 2, 3, 2.5, false}};
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<PMLCell>> cells;
        cells.push_back(std::make_unique<PMLCell>(10, 5, 7, 1.5, 2, 3, 1.5));
        cells.push_back(std::make_unique<PMLCell>(20, 5, 7, 2.5, 2, 3, 1.5));
        cells.push_back(std::make_unique<PMLCell>(30, c.sy, c.sz, 3.5, c.ky, c.kz, c.epsr));
        const std::vector<double> block = blockOf(cells);
        std::vector<double> columns(pml::kAlongXColumns * 3, -1.0);
        pml::AcrossRun across{};
        EXPECT_EQ(pml::splitAlongX(block.data(), 3, columns.data(), across), c.split) << c.what;
        if (c.split) {
            EXPECT_EQ(columns[pml::kDecayX * 3 + 2], block[6 * 3 + 2]) << c.what;
            EXPECT_EQ(across.toHZ, block[17 * 3]) << c.what;
        }
    }
}

}  // namespace
