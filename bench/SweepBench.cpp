// Microbenchmarks of one time step's sweeps (updateE then updateH) of a 3-D world built in memory:
// vacuum, a world with a 10-cell PML shell, and an all-Lorentz world. Reports cell updates per
// second as "items".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "cells/DielectricECell.hpp"
#include "cells/LorentzCell.hpp"
#include "cells/PMLCell.hpp"
#include "engine/ArrayPlan.hpp"
#include "engine/WavefrontPass.hpp"
#include "world/World2D.hpp"
#include "world/World3D.hpp"

namespace {

enum class Fill { Vacuum, PMLShell, Lorentz };

bool inShell(std::int32_t i, std::int32_t n, std::int32_t t) { return i < t || i >= n - t; }

void buildWorld(World3D& w, std::int32_t n, Fill fill) {
    gDelX = gDelY = gDelZ = 1e-3;
    gDelT = 1.9e-12;
    w.delX = w.delY = w.delZ = gDelX;
    w.delT = gDelT;
    const double plasmon[] = {5e10}, oscillator[] = {3e10}, damping[] = {1e9};
    w.createCells(n, n, n, [&](CellArena& arena, std::int32_t j) -> Cell* {
        const std::int32_t x = j % n, y = (j / n) % n, z = j / (n * n);
        if (fill == Fill::Lorentz) return arena.make<LorentzCell>(1, plasmon, oscillator, damping);
        if (fill == Fill::PMLShell && (inShell(x, n, 10) || inShell(y, n, 10) || inShell(z, n, 10)))
            return arena.make<PMLCell>(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
        return arena.make<DielectricECell>(1.0);
    });
    w.linkNeighbours();
    w.addBoundaryBricks();
    w.cellAt(n / 2, n / 2, n / 2)->Ey = 1.0;
}

void BM_Step(benchmark::State& state, Fill fill, bool plain) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    World3D w;
    buildWorld(w, n, fill);
    w.plainSweeps = plain;
    for (auto _ : state) {
        w.updateE();
        w.updateH();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * n * n);
}

// Wall-clock time: the grouped sweeps run on every core (OMP_NUM_THREADS sets how many).
#define TAVREL_STEP_BENCH(name, fill, size)                 \
    BENCHMARK_CAPTURE(BM_Step, name##_plain, fill, true)    \
        ->Arg(size)                                         \
        ->UseRealTime()                                     \
        ->Unit(benchmark::kMillisecond);                    \
    BENCHMARK_CAPTURE(BM_Step, name##_grouped, fill, false) \
        ->Arg(size)                                         \
        ->UseRealTime()                                     \
        ->Unit(benchmark::kMillisecond)

TAVREL_STEP_BENCH(vacuum, Fill::Vacuum, 100);
TAVREL_STEP_BENCH(pml_shell, Fill::PMLShell, 100);
TAVREL_STEP_BENCH(lorentz, Fill::Lorentz, 64);

// The antenna's step: sourceTFE, updateE, sourceTFH, updateH one after the other on the cell
// objects, or as one pass of the array engine over the planes.
struct FedAntenna {
    World3D antenna;
    World2D wire;
    explicit FedAntenna(std::int32_t n) {
        buildWorld(antenna, n, Fill::PMLShell);
        wire.createCells(n + 8, 1, n + 8,
                         [](CellArena& a, std::int32_t) { return a.make<DielectricECell>(1.0); });
        wire.linkNeighbours();
        for (Cell* c : wire.cells) c->Ey = c->Hx = 1e-3;
        // Faces one cell inside the 10-cell PML, in the wire's coordinates (offsets -4).
        antenna.setSourceRegion(&wire, 15, n - 7, 11, n - 11, 15, n - 7, -4, 0, -4);
    }
};

void BM_AntennaStep(benchmark::State& state, bool engine) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    FedAntenna fed(n);
    World3D& antenna = fed.antenna;
    ArrayPlan plan(antenna, true);
    if (const char* b = std::getenv("TAVREL_BENCH_BLOCK"))
        plan.cellsPerBlock = std::strtoul(b, nullptr, 10);
    if (engine && !plan.usable()) state.SkipWithError("array plan not usable");
    for (auto _ : state) {
        if (engine) {
            plan.advance();
        } else {
            antenna.sourceTFE(true);
            antenna.updateE();
            antenna.sourceTFH(true);
            antenna.updateH();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * n * n);
}
BENCHMARK_CAPTURE(BM_AntennaStep, separate, false)
    ->Arg(100)
    ->Arg(160)
    ->Arg(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AntennaStep, engine, true)
    ->Arg(100)
    ->Arg(160)
    ->Arg(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The antenna in blocks of `depth` steps over tiles of `rows` rows (WavefrontPass), against the
// engine's one pass a step above: arguments N, depth, rows.
void BM_AntennaBlock(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto depth = static_cast<int>(state.range(1));
    FedAntenna fed(n);
    ArrayPlan plan(fed.antenna, true);
    if (!plan.usable()) state.SkipWithError("array plan not usable");
    WavefrontPass pass(plan, {depth, static_cast<std::int32_t>(state.range(2))},
                       plan.blockThreads());
    plan.advance();  // the arrays' pages, touched once before the timing
    for (auto _ : state) {
        for (int t = 0; t < depth; ++t) plan.captureIncident(t);
        pass.advance(depth);
    }
    state.SetItemsProcessed(state.iterations() * depth * static_cast<std::int64_t>(n) * n * n);
}
BENCHMARK(BM_AntennaBlock)
    ->ArgsProduct({{200}, {4, 8, 16}, {2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
