// The TF/SF couplings in the run's schedule: a wave made in a periodic layer world is fed into a
// wire world through its rectangle and from there into an antenna world through its box. With
// vacuum everywhere the scattered-field regions must stay empty; a dielectric object in the antenna
// box must make a scattered field there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cells/DielectricECell.hpp"
#include "cells/PhysicalConstants.hpp"
#include "coupling/AlignWorlds.hpp"
#include "support/GridSetup.hpp"

namespace {

using testing_support::buildLinked;
using testing_support::setGridSteps;

constexpr double kStep = 1e-3;
// Courant number 0.5, below the 3-D limit 1/sqrt(3).
const double kDelT = 0.5 * kStep / (1.0 / std::sqrt(EPS0 * MU0));

// A Gaussian pulse 12 steps wide: its spectrum is 20 dB down at about 12 cells per wavelength.
// The TF/SF cancellation does not depend on the resolution; the cube below needs short waves.
double pulse(std::int32_t n) {
    const double t = (n - 40.0) / 12.0;
    return std::exp(-t * t);
}

enum class Source { PlaneRow, OneCell };

CellMaker vacuum() {
    return [](CellArena& arena, std::int32_t) { return arena.make<DielectricECell>(1.0); };
}

// Layer 40 x 60 (source row z = 58), wire 40 x 40, antenna 30 x 30 x 30 with a margin of 6 cells
// counted as PML (of vacuum cells: only the placement of the boxes depends on the count). The
// antenna's box lies at 7 .. 23 along every axis of its own cells, the wire's rectangle at x 9 ..
// 31, z 9 .. 31 of its own.
struct Chain {
    World2D layer, wire;
    World3D antenna;
    Source source;

    Chain(bool te, Source src, const CellMaker& antennaCells) : source(src) {
        setGridSteps(kStep, kStep, kStep, kDelT);
        buildLinked(layer, 40, 1, 60, vacuum());
        buildLinked(wire, 40, 1, 40, vacuum());
        buildLinked(antenna, 30, 30, 30, antennaCells);
        layer.TE = wire.TE = te;
        antenna.nPMLx = antenna.nPMLy = antenna.nPMLz = 6;
        testing::internal::CaptureStdout();
        layer.addPeriodicBoundaryBricks();
        wire.addBoundaryBricks();
        antenna.addBoundaryBricks();
        alignWorlds(layer, wire, antenna);
        testing::internal::GetCapturedStdout();
        layer.sourceLength = 400;
        for (std::int32_t n = 0; n < layer.sourceLength; ++n) layer.source.push_back(pulse(n));
    }

    void addLayerSource() {
        if (source == Source::PlaneRow) {
            if (layer.TE)
                layer.addSourceTE();
            else
                layer.addSourceTM();
            return;
        }
        // One cell of the source row: a cylindrical wave, which has every component of its mode.
        Cell* c = layer.cellAt(layer.NX / 2, 0, layer.NZ - layer.nPMLz - 2);
        (layer.TE ? c->Ey : c->Hy) += layer.source[static_cast<std::size_t>(layer.timeStep)];
    }

    // One step in the order of the run loop.
    void step() {
        layer.updateE();
        if (layer.TE) addLayerSource();
        wire.sourceTFH();
        wire.updateH();
        antenna.sourceTFE(wire.TE);
        antenna.updateE();
        layer.updateH();
        if (!layer.TE) addLayerSource();
        wire.sourceTFE();
        wire.updateE();
        antenna.sourceTFH(wire.TE);
        antenna.updateH();
        ++layer.timeStep;
        ++wire.timeStep;
        ++antenna.timeStep;
    }
};

enum Comp { Ex, Ey, Ez, Hx, Hy, Hz };
double valueOf(const Cell* c, Comp k) {
    const double v[] = {c->Ex, c->Ey, c->Ez, c->Hx, c->Hy, c->Hz};
    return v[k];
}

// Whether component k of cell n sits at a whole index along axis a (x 0, y 1, z 2); otherwise half.
bool atWholeIndex(Comp k, int a) {
    static const bool whole[6][3] = {
        {false, true, true},  {true, false, true},  {true, true, false},
        {true, false, false}, {false, true, false}, {false, false, true},
    };
    return whole[k][a];
}

// The box convention: a node strictly between the faces of every axis of the box holds the total
// field. lo, hi are the faces in the receiving world's own cells.
struct Faces {
    std::int32_t lo[3], hi[3];
    bool hasY;
};
bool holdsTotal(const Faces& f, Comp k, const std::int32_t n[3]) {
    for (int a = 0; a < 3; ++a) {
        if (a == 1 && !f.hasY) continue;
        const std::int32_t first = atWholeIndex(k, a) ? f.lo[a] + 1 : f.lo[a];
        if (n[a] < first || n[a] > f.hi[a] - 1) return false;
    }
    return true;
}
Faces facesOf(const World3D& w, bool hasY) {
    return {{w.sourceRegion.box.tfX0 + w.sourceRegion.box.offX, w.sourceRegion.box.tfY0 + w.sourceRegion.box.offY, w.sourceRegion.box.tfZ0 + w.sourceRegion.box.offZ},
            {w.sourceRegion.box.tfX1 + w.sourceRegion.box.offX, w.sourceRegion.box.tfY1 + w.sourceRegion.box.offY, w.sourceRegion.box.tfZ1 + w.sourceRegion.box.offZ},
            hasY};
}

// Largest |E| and |H| seen outside and inside a world's box over a run.
struct Peaks {
    double outsideE = 0, outsideH = 0, insideE = 0, insideH = 0;
    void scan(const World3D& w, const Faces& f) {
        for (std::int32_t z = 0; z < w.NZ; ++z)
            for (std::int32_t y = 0; y < w.NY; ++y)
                for (std::int32_t x = 0; x < w.NX; ++x) {
                    const std::int32_t n[3] = {x, y, z};
                    const Cell* c = w.cellAt(x, y, z);
                    for (const Comp k : {Ex, Ey, Ez, Hx, Hy, Hz}) {
                        const double v = std::abs(valueOf(c, k));
                        double& peak = holdsTotal(f, k, n) ? (k < Hx ? insideE : insideH)
                                                           : (k < Hx ? outsideE : outsideH);
                        peak = std::max(peak, v);
                    }
                }
    }
    // The larger of the two leakages, in dB relative to the peak of the same field inside.
    double leakageDb() const {
        return 20.0 * std::log10(std::max(outsideE / insideE, outsideH / insideH));
    }
};

// Largest difference between the receiving world's total field inside its box and the source
// world's field at the same place (for every y of a volume), over the components given.
double worstMismatch(const World3D& receiver, const World3D& source, const Faces& f,
                     std::initializer_list<Comp> comps) {
    double worst = 0;
    for (std::int32_t z = 0; z < receiver.NZ; ++z)
        for (std::int32_t y = 0; y < receiver.NY; ++y)
            for (std::int32_t x = 0; x < receiver.NX; ++x) {
                const std::int32_t n[3] = {x, y, z};
                const Cell* here = receiver.cellAt(x, y, z);
                const Cell* there = source.cellAt(x - receiver.sourceRegion.box.offX, 0, z - receiver.sourceRegion.box.offZ);
                for (const Comp k : comps)
                    if (holdsTotal(f, k, n))
                        worst = std::max(worst, std::abs(valueOf(here, k) - valueOf(there, k)));
            }
    return worst;
}

struct ChainResult {
    Peaks wire, antenna;
    double wireMismatchH = 0, antennaMismatchE = 0;
};

ChainResult runChain(bool te, Source source, const CellMaker& antennaCells) {
    Chain chain(te, source, antennaCells);
    const Faces wireFaces = facesOf(chain.wire, false), antennaFaces = facesOf(chain.antenna, true);
    ChainResult run;
    // Long enough for the pulse to cross the antenna's box and leave it.
    while (chain.layer.timeStep < 260) {
        chain.step();
        run.wire.scan(chain.wire, wireFaces);
        run.antenna.scan(chain.antenna, antennaFaces);
        // In this schedule the wire's H matches the layer's H of the same step, and the antenna's E
        // the wire's E of the same step.
        run.wireMismatchH = std::max(
            run.wireMismatchH, worstMismatch(chain.wire, chain.layer, wireFaces, {Hx, Hy, Hz}));
        run.antennaMismatchE =
            std::max(run.antennaMismatchE,
                     worstMismatch(chain.antenna, chain.wire, antennaFaces, {Ex, Ey, Ez}));
    }
    return run;
}

TEST(TFSFPhysics, VacuumBoxesKeepTheirScatteredFieldEmptyAndCarryTheIncidentWave) {
    // Measured: -298.6 dB at worst (antenna, TE plane wave), -304 dB at best: the rounding level
    // of the double-precision differences at the faces. The incident field is computed by the same
    // Yee update as the total field inside, so the cancellation is exact but for rounding; a wrong
    // sign, loop bound or source cell in any row lifts the leakage to the level of the wave
    // itself. The bound leaves room for other compilers and flags.
    constexpr double kLeakageBoundDb = -250.0;
    for (const bool te : {true, false})
        for (const Source source : {Source::PlaneRow, Source::OneCell}) {
            const std::string name = std::string(te ? "TE" : "TM") +
                                     (source == Source::PlaneRow ? " plane wave" : " cylindrical");
            SCOPED_TRACE(name);
            const ChainResult run = runChain(te, source, vacuum());
            ASSERT_GT(run.wire.insideE, 1e-3) << "the wave reached the wire's rectangle";
            ASSERT_GT(run.antenna.insideE, 1e-3) << "the wave reached the antenna's box";
            EXPECT_LT(run.wire.leakageDb(), kLeakageBoundDb);
            EXPECT_LT(run.antenna.leakageDb(), kLeakageBoundDb);
            EXPECT_LT(run.wireMismatchH, 1e-12 * run.wire.insideH);
            EXPECT_LT(run.antennaMismatchE, 1e-12 * run.antenna.insideE);
            RecordProperty(name + " wire leakage dB", std::to_string(run.wire.leakageDb()));
            RecordProperty(name + " antenna leakage dB", std::to_string(run.antenna.leakageDb()));
            std::fprintf(stderr, "%s: wire %.1f dB, antenna %.1f dB\n", name.c_str(),
                         run.wire.leakageDb(), run.antenna.leakageDb());
        }
}

TEST(TFSFPhysics, DielectricObjectInTheAntennaBoxScattersOutOfIt) {
    // A 4 x 4 x 4 cube of relative permittivity 4 in the middle of the box.
    const CellMaker withCube = [](CellArena& arena, std::int32_t j) {
        const std::int32_t x = j % 30, y = (j / 30) % 30, z = j / 900;
        const bool inCube = x >= 13 && x < 17 && y >= 13 && y < 17 && z >= 13 && z < 17;
        return arena.make<DielectricECell>(inCube ? 4.0 : 1.0);
    };
    for (const bool te : {true, false}) {
        SCOPED_TRACE(te ? "TE" : "TM");
        const ChainResult run = runChain(te, Source::PlaneRow, withCube);
        // Measured: -13.1 dB (TE) and -18.9 dB (TM) relative to the incident peak inside the box,
        // some 280 dB above the leakage of the empty box.
        EXPECT_GT(run.antenna.leakageDb(), -40.0);
        std::fprintf(stderr, "%s scattered: %.1f dB\n", te ? "TE" : "TM", run.antenna.leakageDb());
    }
}

}  // namespace
