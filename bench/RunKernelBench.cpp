// The run kernels of the Lorentz cells and of the PML's graded runs against the forms the array
// engine steps them in today, on one thread: ns per cell of one half step ("items" are cells).
// - Lorentz E: each cell one at a time with its poles (state by cell, lorentz::advanceE, the curl's
//   six divisions as one vector division), against lorentz::advanceERun over state by quantity.
//   Runs of P poles, with weights per cell or one material's. Lorentz H likewise
//   against lorentz::advanceHRun.
// - PML varying run: the 18 coefficient columns per cell against pml::advanceVaryingAlongX's six
//   (five read per half step), both through PMLArrays as the engine calls them. Rows of a 10-cell
//   layer, one block shared by every row, as the engine shares it between rows of the same
//   sequence of coefficients.
// The first argument is the number of rows per side (ny = nz): small enough to stay in the caches,
// or large enough to stream from memory; the Lorentz benchmarks' second is the cells per run.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "cells/ArrayStencil.hpp"
#include "cells/Curl.hpp"
#include "cells/GridSteps.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/LorentzCellWeights.hpp"
#include "cells/LorentzRunArrays.hpp"
#include "cells/LorentzRunKernel.hpp"
#include "cells/PMLArrays.hpp"
#include "cells/PMLCell.hpp"

namespace {

constexpr double kD = 1e-3, kDt = 1.9e-12;

// Six field arrays over nx x ny x nz cells, x fastest; runs are cells 1 .. nx - 2 of the rows
// y, z = 1 .. n - 2, so every neighbour they read is inside.
struct Fields {
    std::size_t nx, ny, nz, sy, sz;
    std::vector<double> f[6];
    Fields(std::size_t nx, std::size_t n) : nx(nx), ny(n), nz(n), sy(nx), sz(nx * n) {
        std::mt19937_64 random(5);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (auto& a : f) {
            a.resize(nx * ny * nz);
            for (double& v : a) v = 1e-3 * u(random);
        }
    }
    Stencil stencil() const { return {sy, sz, kD, kD, kD}; }
    std::size_t rows() const { return (ny - 2) * (nz - 2); }
    std::size_t runLength() const { return nx - 2; }
    std::size_t cells() const { return rows() * runLength(); }
    // Calls run(i0, i1, slot) for each row's run, slot the place of its first cell among the runs'.
    template <class Run>
    void forEachRun(Run&& run) const {
        std::size_t slot = 0;
        for (std::size_t z = 1; z + 1 < nz; ++z)
            for (std::size_t y = 1; y + 1 < ny; ++y, slot += runLength()) {
                const std::size_t i0 = 1 + y * sy + z * sz;
                run(i0, i0 + runLength(), slot);
            }
    }
    double* at(int k) { return f[k].data(); }
};

// The fields of a Lorentz benchmark: range(0) rows per side, runs of range(1) cells.
Fields lorentzFields(const benchmark::State& state) {
    gDelT = kDt;
    return Fields(static_cast<std::size_t>(state.range(1)) + 2,
                  static_cast<std::size_t>(state.range(0)));
}

// Times one pass of each of RUNS over every row's run of FIELDS an iteration, in turn; an item is
// one cell.
template <class... Runs>
void timeRuns(benchmark::State& state, const Fields& fields, Runs&&... runs) {
    for (auto _ : state) {
        (fields.forEachRun(runs), ...);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fields.cells()));
}

// The engine's state of a Lorentz cell stepped one at a time, with its twelve pole arrays in one
// shared array.
struct CellState {
    double ExPrev, EyPrev, EzPrev;
    double JxSrc, JySrc, JzSrc;
    double c1, c2, c3, hCoef;
    std::size_t poles;
    int numPoles;
};

std::unique_ptr<LorentzCell> lorentzCell(int poles) {
    const double plasmon[] = {5e10, 4e10, 3e10}, oscillator[] = {3e10, 2e10, 1e10},
                 damping[] = {1e9, 2e9, 3e9};
    auto c = std::make_unique<LorentzCell>(poles, plasmon, oscillator, damping);
    for (double* a : {c->Jx, c->Jy, c->Jz, c->JxPrev, c->JyPrev, c->JzPrev})
        for (int k = 0; k < poles; ++k) a[k] = 1e-6 * (k + 1);
    return c;
}

void BM_LorentzE_ByCell(benchmark::State& state, int poles) {
    Fields fields = lorentzFields(state);
    const auto cell = lorentzCell(poles);
    std::vector<CellState> cells;
    std::vector<double> poleValues;
    for (std::size_t s = 0; s < fields.cells(); ++s) {
        cells.push_back({0, 0, 0, 0, 0, 0, cell->c1, cell->c2, cell->c3, cell->hCoef,
                         poleValues.size(), poles});
        for (const double* a :
             {cell->Jx, cell->Jy, cell->Jz, cell->JxPrev, cell->JyPrev, cell->JzPrev, cell->JxNext,
              cell->JyNext, cell->JzNext, cell->alpha, cell->xi, cell->gamma})
            poleValues.insert(poleValues.end(), a, a + poles);
    }
    const Stencil st = fields.stencil();
    double *ex = fields.at(0), *ey = fields.at(1), *ez = fields.at(2);
    const double *hx = fields.at(3), *hy = fields.at(4), *hz = fields.at(5);
    timeRuns(state, fields, [&](std::size_t i0, std::size_t i1, std::size_t p0) {
        for (std::size_t i = i0, p = p0; i < i1; ++i, ++p) {
            CellState& s = cells[p];
            double* v = poleValues.data() + s.poles;
            const auto n = static_cast<std::size_t>(s.numPoles);
            const lorentz::Poles pl{s.numPoles, v,          v + n,     v + 2 * n, v + 3 * n,
                                    v + 4 * n,  v + 5 * n,  v + 6 * n, v + 7 * n, v + 8 * n,
                                    v + 9 * n,  v + 10 * n, v + 11 * n};
            const Curl curl =
                curlOfDifferences(hz[i] - hz[i - st.sy], hx[i] - hx[i - st.sz], hy[i] - hy[i - 1],
                                  hy[i] - hy[i - st.sz], hz[i] - hz[i - 1], hx[i] - hx[i - st.sy],
                                  st.dY, st.dZ, st.dX, st.dZ, st.dX, st.dY);
            double xNext, yNext, zNext;
            lorentz::advanceE(ex[i], ey[i], ez[i], s.ExPrev, s.EyPrev, s.EzPrev, xNext, yNext,
                              zNext, s.JxSrc, s.JySrc, s.JzSrc, pl, s.c1, s.c2, s.c3, kDt, curl);
        }
    });
}

void BM_LorentzE_Run(benchmark::State& state, int poles, bool oneMaterial) {
    Fields fields = lorentzFields(state);
    const auto cell = lorentzCell(poles);
    LorentzRunArrays arrays(poles, fields.cells());
    for (std::size_t s = 0; s < fields.cells(); ++s) arrays.gather(s, *cell);
    const std::vector<double> material = LorentzRunArrays::materialWeights(*cell);
    const LorentzCellWeights own(fields.cells(), cell->numPoles, arrays.state().poleStride,
                                 [&](std::size_t) { return cell.get(); });
    const lorentz::RunState run =
        oneMaterial ? lorentz::withMaterial(arrays.state(), material.data(), poles)
                    : own.into(arrays.state());
    const Stencil st = fields.stencil();
    timeRuns(state, fields, [&](std::size_t i0, std::size_t i1, std::size_t first) {
        if (oneMaterial)
            lorentz::advanceERun<true>(poles, fields.at(0), fields.at(1), fields.at(2),
                                       fields.at(3), fields.at(4), fields.at(5), i0, i1, st, run,
                                       first, kDt);
        else
            lorentz::advanceERun(poles, fields.at(0), fields.at(1), fields.at(2), fields.at(3),
                                 fields.at(4), fields.at(5), i0, i1, st, run, first, kDt);
    });
}

void BM_LorentzH_ByCell(benchmark::State& state) {
    Fields fields = lorentzFields(state);
    const auto cell = lorentzCell(1);
    std::vector<CellState> cells(fields.cells(), {0, 0, 0, 0, 0, 0, 0, 0, 0, cell->hCoef, 0, 1});
    const Stencil st = fields.stencil();
    double *hx = fields.at(3), *hy = fields.at(4), *hz = fields.at(5);
    const double *ex = fields.at(0), *ey = fields.at(1), *ez = fields.at(2);
    timeRuns(state, fields, [&](std::size_t i0, std::size_t i1, std::size_t p0) {
        for (std::size_t i = i0, p = p0; i < i1; ++i, ++p)
            dielectric::advance(
                hx[i], hy[i], hz[i],
                curlOfDifferences(ey[i + st.sz] - ey[i], ez[i + 1] - ez[i], ex[i + st.sy] - ex[i],
                                  ez[i + st.sy] - ez[i], ex[i + st.sz] - ex[i], ey[i + 1] - ey[i],
                                  st.dZ, st.dX, st.dY, st.dY, st.dZ, st.dX),
                cells[p].hCoef);
    });
}

void BM_LorentzH_Run(benchmark::State& state) {
    Fields fields = lorentzFields(state);
    const auto cell = lorentzCell(1);
    LorentzRunArrays arrays(1, fields.cells());
    for (std::size_t s = 0; s < fields.cells(); ++s) arrays.gather(s, *cell);
    const LorentzCellWeights own(fields.cells(), cell->numPoles, arrays.state().poleStride,
                                 [&](std::size_t) { return cell.get(); });
    const lorentz::RunState run = own.into(arrays.state());
    const Stencil st = fields.stencil();
    timeRuns(state, fields, [&](std::size_t i0, std::size_t i1, std::size_t first) {
        lorentz::advanceHRun(fields.at(3), fields.at(4), fields.at(5), fields.at(0), fields.at(1),
                             fields.at(2), i0, i1, st, run.hCoef + first);
    });
}

// A 10-cell layer graded along x, one varying run a row, stepped by the engine's PMLArrays: its
// coefficients split into pml::advanceVaryingAlongX's columns (alongX), or, graded along y as well
// so that the coefficients across the run change too, kept as 18 columns per cell.
void BM_PMLVarying(benchmark::State& state, bool alongX) {
    gDelT = kDt;
    gDelX = gDelY = gDelZ = kD;
    Fields fields(12, static_cast<std::size_t>(state.range(0)));
    const std::size_t length = fields.runLength();
    std::vector<std::unique_ptr<PMLCell>> layer;
    for (std::size_t t = 0; t < length; ++t) {
        const double s = 40.0 * static_cast<double>((length - t) * (length - t)) /
                         static_cast<double>(length * length);
        layer.push_back(std::make_unique<PMLCell>(s, alongX ? 0.0 : s, 0.0, 1.0, 1.0, 1.0, 1.0));
    }
    PMLArrays arrays;
    arrays.reserve(fields.cells());
    std::vector<std::uint32_t> sets;
    for (std::size_t row = 0; row < fields.rows(); ++row) {
        sets.clear();
        for (const auto& c : layer) sets.push_back(arrays.gather(*c).coefficients);
    }
    const std::uint32_t block = arrays.varyingBlock(sets);  // every row's, as the engine shares it
    const Stencil st = fields.stencil();
    const HalfStep e{fields.at(0), fields.at(1), fields.at(2), fields.at(3),
                     fields.at(4), fields.at(5), st,           kDt};
    const HalfStep h{fields.at(3), fields.at(4), fields.at(5), fields.at(0),
                     fields.at(1), fields.at(2), st,           kDt};
    // Both half steps: one item is one cell's E and H.
    timeRuns(
        state, fields,
        [&](std::size_t i0, std::size_t i1, std::size_t first) {
            arrays.advance<true>(e, {i0, i1, static_cast<std::uint32_t>(first), block, true});
        },
        [&](std::size_t i0, std::size_t i1, std::size_t first) {
            arrays.advance<false>(h, {i0, i1, static_cast<std::uint32_t>(first), block, true});
        });
}

// Lorentz: rows per side and cells per run: 10 and 200, 12,800 cells in the last-level cache; 50
// and 200, 460,800 cells streamed from memory; 150 and 20, 438,080 cells in runs that end with
// four cells past the last whole vector; 30 and 20, 30 and 16, 150 and 16, shorter runs in cache
// and from memory. PML: 30 and 200 rows per side of 10-cell runs, 7,840 and 392,040 cells.
void lorentzSizes(benchmark::internal::Benchmark* b) {
    b->Args({10, 200})->Args({50, 200})->Args({150, 20})->Args({30, 20})->Args({30, 16})->Args(
        {150, 16});
}
#define TAVREL_LORENTZ_BENCH(poles)                                                       \
    BENCHMARK_CAPTURE(BM_LorentzE_ByCell, poles##_poles, poles)->Apply(lorentzSizes);     \
    BENCHMARK_CAPTURE(BM_LorentzE_Run, poles##_poles, poles, false)->Apply(lorentzSizes); \
    BENCHMARK_CAPTURE(BM_LorentzE_Run, poles##_poles_one_material, poles, true)->Apply(lorentzSizes)

TAVREL_LORENTZ_BENCH(0);
TAVREL_LORENTZ_BENCH(1);
TAVREL_LORENTZ_BENCH(2);
TAVREL_LORENTZ_BENCH(3);
BENCHMARK(BM_LorentzH_ByCell)->Apply(lorentzSizes);
BENCHMARK(BM_LorentzH_Run)->Apply(lorentzSizes);
BENCHMARK_CAPTURE(BM_PMLVarying, by_block, false)->Arg(30)->Arg(200);
BENCHMARK_CAPTURE(BM_PMLVarying, along_x, true)->Arg(30)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
