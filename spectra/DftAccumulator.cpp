#include "spectra/DftAccumulator.hpp"

#include <algorithm>
#include <cmath>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "engine/ArrayPlan.hpp"
#include "engine/Ranks.hpp"
#include "engine/SlabPeers.hpp"
#include "world/World3D.hpp"

namespace {

// The most steps buffered before they go into the sums: past it the sums' traffic is small
// beside the buffer's own.
constexpr std::size_t kLargestBlock = 32;
// Cells summed at once: their sums and buffered steps stay in the core's first caches.
constexpr std::size_t kTile = 256;
constexpr double kTwoPi = 6.283185307179586476925286766559;
// Values a thread copies, and terms it adds, at the least: fewer are not worth a thread's wake-up.
constexpr std::size_t kCopiesPerThread = 16384;
constexpr std::size_t kTermsPerThread = 1 << 18;

int threadsFor(std::size_t work, std::size_t perThread) {
#ifdef _OPENMP
    const std::size_t most = static_cast<std::size_t>(omp_get_max_threads());
    return static_cast<int>(std::clamp<std::size_t>(work / perThread, 1, most));
#else
    (void)work, (void)perThread;
    return 1;
#endif
}

// Adds the terms of `steps` buffered steps to the sums re, im of m cells: step s's values are at
// values[s * stride], its factors at cosines[s * n], sines[s * n]. Each cell's terms are added in
// step order, whatever the block holds; the cells go eight at a time, their sums held in
// registers across the steps.
void addTerms(const double* values, std::size_t stride, const double* cosines, const double* sines,
              std::size_t n, std::size_t steps, double* __restrict re, double* __restrict im,
              std::size_t m) {
    constexpr std::size_t kLanes = 8;
    std::size_t j = 0;
    for (; j + kLanes <= m; j += kLanes) {
        double r[kLanes], i[kLanes];
        for (std::size_t q = 0; q < kLanes; ++q) r[q] = re[j + q], i[q] = im[j + q];
        for (std::size_t s = 0; s < steps; ++s) {
            const double c = cosines[s * n], sn = sines[s * n];
            const double* __restrict v = values + s * stride + j;
            for (std::size_t q = 0; q < kLanes; ++q) {
                r[q] += v[q] * c;
                i[q] -= v[q] * sn;
            }
        }
        for (std::size_t q = 0; q < kLanes; ++q) re[j + q] = r[q], im[j + q] = i[q];
    }
    for (; j < m; ++j) {
        double r = re[j], i = im[j];
        for (std::size_t s = 0; s < steps; ++s) {
            const double v = values[s * stride + j];
            r += v * cosines[s * n];
            i -= v * sines[s * n];
        }
        re[j] = r, im[j] = i;
    }
}

}  // namespace

double sampleTimeOffset(SnapshotWorld world, bool magnetic) {
    switch (world) {
        case SnapshotWorld::layer:
            return magnetic ? 0.5 : 0.0;
        case SnapshotWorld::wire:
            return magnetic ? 0.5 : 1.0;
        case SnapshotWorld::antenna:
            return magnetic ? 1.5 : 1.0;
    }
    return 0.0;
}

std::vector<DftPatch> DftAccumulator::patchesOf(const std::vector<SpectrumRequest>& requests) {
    std::vector<DftPatch> patches;
    for (std::size_t r = 0; r < requests.size(); ++r) {
        const SpectrumRequest& q = requests[r];
        auto add = [&](int k, std::array<std::int32_t, 3> first) {
            DftPatch p;
            p.request = r;
            p.component = k;
            p.first = first;
            p.last = q.last;
            p.z0 = first[2];
            p.z1 = q.last[2] + 1;
            p.planeCells = static_cast<std::size_t>(q.last[0] - first[0] + 1) *
                           static_cast<std::size_t>(q.last[1] - first[1] + 1);
            p.frequencies = q.frequencies.size();
            p.phases = static_cast<int>(2 * r) + (k >= 3 ? 1 : 0);
            patches.push_back(p);
        };
        if (q.kind == SpectrumKind::fields) {
            for (int k = 0; k < kSnapshotComponentCount; ++k)
                if (holds(q.components, k)) add(k, q.first);
            continue;
        }
        // A flux plane: its two tangential E on the plane, in the cyclic order of the axes after
        // the plane's, then its two tangential H on the plane and the one below it.
        const int a = q.normal, b = (a + 1) % 3, c = (a + 2) % 3;
        std::array<std::int32_t, 3> below = q.first;
        below[a] -= 1;
        add(b, q.first);
        add(c, q.first);
        add(3 + b, below);
        add(3 + c, below);
    }
    return patches;
}

std::size_t DftAccumulator::blockFor(const std::vector<SpectrumRequest>& requests) {
    std::size_t most = 1;
    for (const SpectrumRequest& q : requests) most = std::max(most, q.frequencies.size());
    return std::min(most, kLargestBlock);
}

DftAccumulator::DftAccumulator(const std::vector<SpectrumRequest>& requests,
                               const SnapshotWorlds& worlds,
                               const std::array<const ArrayPlan*, kSnapshotWorldCount>& plans)
    : requests_(requests), patches_(patchesOf(requests)), block_(blockFor(requests)) {
    std::size_t sums = 0, buffer = 0;
    for (DftPatch& p : patches_) {
        const SpectrumRequest& q = requests_[p.request];
        const ArrayPlan* plan = plans[static_cast<std::size_t>(q.world)];
        SlabPeers* peers = plan ? plan->peers() : nullptr;
        if (peers) {
            // Each rank sums the box's planes in its slab.
            const Slab s = plan->slab();
            p.z0 = std::max(p.z0, s.z0);
            p.z1 = std::max(p.z0, std::min(p.z1, s.z1));
        } else if (rankIndex() != 0) {
            p.z1 = p.z0;  // a world every rank holds whole: rank 0 sums it
        }
        samplers_.emplace_back(worlds[q.world], plan);
        peers_.push_back(peers);
        p.sumsAt = sums;
        p.bufferAt = buffer;
        sums += 2 * p.frequencies * p.cells();
        buffer += block_ * p.cells();
    }
    sums_.assign(sums, 0.0);
    copyThreads_ = threadsFor(buffer / block_, kCopiesPerThread);
    terms_ = sums / 2;
    buffer_.assign(buffer, 0.0);
    for (const SpectrumRequest& q : requests_) {
        delT_.push_back(worlds[q.world].delT);
        for (const bool magnetic : {false, true}) {
            timeOffsets_.push_back(sampleTimeOffset(q.world, magnetic));
            cos_.emplace_back(block_ * q.frequencies.size());
            sin_.emplace_back(block_ * q.frequencies.size());
        }
    }
}

void DftAccumulator::setPhases(std::int64_t step, std::size_t slot) {
    for (std::size_t t = 0; t < cos_.size(); ++t) {
        const SpectrumRequest& q = requests_[t / 2];
        const double delT = delT_[t / 2];
        const double steps = static_cast<double>(step) + timeOffsets_[t];
        const std::size_t n = q.frequencies.size();
        for (std::size_t f = 0; f < n; ++f) {
            // The phase in whole turns is reduced first, so that a long run keeps its digits.
            const double turns = q.frequencies[f] * delT * steps;
            const double angle = kTwoPi * (turns - std::floor(turns));
            cos_[t][slot * n + f] = delT * std::cos(angle);
            sin_[t][slot * n + f] = delT * std::sin(angle);
        }
    }
}

void DftAccumulator::take(std::int64_t step) {
    const std::size_t slot = buffered_;
    setPhases(step, slot);
#pragma omp parallel num_threads(copyThreads_) if (copyThreads_ > 1)
    for (std::size_t i = 0; i < patches_.size(); ++i) {
        const DftPatch& p = patches_[i];
        const auto nx = static_cast<std::size_t>(p.last[0] - p.first[0] + 1);
        const std::int64_t ny = p.last[1] - p.first[1] + 1;
        const std::int64_t rows = ny * (p.z1 - p.z0);
        double* const out = buffer_.data() + p.bufferAt + slot * p.cells();
#pragma omp for schedule(static) nowait
        for (std::int64_t row = 0; row < rows; ++row) {
            const auto y = static_cast<std::int32_t>(p.first[1] + row % ny);
            const auto z = static_cast<std::int32_t>(p.z0 + row / ny);
            samplers_[i].copyRow(p.component, p.first[0], nx, y, z,
                                 out + static_cast<std::size_t>(row) * nx);
        }
    }
    stepsSummed_ = step;
    if (++buffered_ == block_) flush();
}

void DftAccumulator::flush() {
    const std::size_t steps = buffered_;
    if (steps == 0) return;
    const int threads = threadsFor(terms_ * steps, kTermsPerThread);
#pragma omp parallel num_threads(threads) if (threads > 1)
    for (std::size_t i = 0; i < patches_.size(); ++i) {
        const DftPatch& p = patches_[i];
        const std::size_t cells = p.cells(), n = p.frequencies;
        const double* const values = buffer_.data() + p.bufferAt;
        double* const sums = sums_.data() + p.sumsAt;
        const double* const cosines = cos_[static_cast<std::size_t>(p.phases)].data();
        const double* const sines = sin_[static_cast<std::size_t>(p.phases)].data();
        const auto tiles = static_cast<std::int64_t>((cells + kTile - 1) / kTile);
#pragma omp for schedule(static) nowait
        for (std::int64_t tile = 0; tile < tiles; ++tile) {
            const std::size_t c0 = static_cast<std::size_t>(tile) * kTile;
            const std::size_t m = std::min(kTile, cells - c0);
            for (std::size_t f = 0; f < n; ++f)
                addTerms(values + c0, cells, cosines + f, sines + f, n, steps,
                         sums + 2 * f * cells + c0, sums + (2 * f + 1) * cells + c0, m);
        }
    }
    buffered_ = 0;
}
