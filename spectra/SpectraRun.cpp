/*
 * Takes a run's spectra from the request to the output files. The constructor makes the
 * accumulator, afterStep feeds it, and finish flushes it, gathers the sums on rank 0 and hands
 * them first to the file writer and then to the index writer, which needs the byte offsets the
 * first one returns. A null accumulator_ stands for a run without a request, so the stepping,
 * checkpoint and finishing methods test it first. gatherState and restoreState turn the sums into
 * one flat array and back, so both depend on the same patch order and the same real-then-imaginary
 * layout.
 */
#include "spectra/SpectraRun.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"
#include "engine/Ranks.hpp"
#include "engine/SlabPeers.hpp"
#include "spectra/DftAccumulator.hpp"
#include "spectra/SpectraWriter.hpp"
#include "spectra/SpectraXdmf.hpp"

namespace {

// Counts doubles, not complex numbers, over whole boxes whatever share of them this rank holds: 3
// frequencies over 10 cells give 2 * 3 * 10 = 60.
std::size_t wholeSumValues(const std::vector<DftPatch>& patches) {
    std::size_t n = 0;
    for (const DftPatch& p : patches) n += 2 * p.frequencies * p.wholeCells();
    return n;
}

// The most bytes one broadcast carries.
constexpr std::size_t kBroadcastBytes = std::size_t{1} << 30;

}  // namespace

SpectraRun::SpectraRun(const SpectraRequest& request, const SnapshotWorlds& worlds,
                       const std::array<const ArrayPlan*, kSnapshotWorldCount>& plans)
    : request_(request), worlds_(worlds) {
    if (!request.present) return;
    try {
        accumulator_ = std::make_unique<DftAccumulator>(request.spectra, worlds, plans);
    } catch (const std::bad_alloc&) {
        fatal("Not enough memory for the spectra: their sums take %.1f MB. Exiting...\n",
              static_cast<double>(bytes(request, worlds)) / 1e6);
    }
    describe(request, worlds);
}

void SpectraRun::describe(const SpectraRequest& request, const SnapshotWorlds& worlds) {
    if (!request.present || rankIndex() != 0) return;
    std::size_t frequencies = 0;
    for (const SpectrumRequest& q : request.spectra) frequencies += q.frequencies.size();
    flushStandardOutput();  // keeps the order of the two streams on a terminal
    // The count of doubles is halved because each complex sum is two of them.
    std::fprintf(stderr,
                 "Spectra: %zu requests, %zu frequencies, %zu complex sums, %.1f MB, to %s.\n",
                 request.spectra.size(), frequencies,
                 wholeSumValues(DftAccumulator::patchesOf(request.spectra)) / 2,
                 static_cast<double>(bytes(request, worlds)) / 1e6, kSpectraFileName);
}

SpectraRun::~SpectraRun() = default;

// The buffer takes block doubles per cell on top of the sums. One patch of 10 cells with 3
// frequencies and a block of 8 needs 60 + 80 = 140 doubles, or 1120 bytes; with checkpoints the
// sums count twice, giving 200 doubles, or 1600 bytes.
std::size_t SpectraRun::bytes(const SpectraRequest& request, const SnapshotWorlds&,
                              bool checkpoints) {
    if (!request.present) return 0;
    const std::vector<DftPatch> patches = DftAccumulator::patchesOf(request.spectra);
    const std::size_t block = DftAccumulator::blockFor(request.spectra);
    std::size_t cells = 0;
    for (const DftPatch& p : patches) cells += p.wholeCells();
    const std::size_t sums = wholeSumValues(patches);
    return ((checkpoints ? 2 : 1) * sums + block * cells) * sizeof(double);
}

void SpectraRun::afterStep(std::int64_t step) {
    if (!accumulator_) return;
    const auto start = std::chrono::steady_clock::now();
    accumulator_->take(step);
    loopSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::int64_t SpectraRun::stepsSummed() const {
    return accumulator_ ? accumulator_->stepsSummed() : 0;
}

// Gives the peers of the first split patch, or null when no patch is split. It uses accumulator_
// without testing it, so callers must have done so.
SlabPeers* SpectraRun::peers() const {
    for (std::size_t p = 0; p < accumulator_->patches().size(); ++p)
        if (SlabPeers* peers = accumulator_->peersOf(p)) return peers;
    return nullptr;
}

// The pointers returned lead into the accumulator or into storage, so storage must outlive them
// and stay unchanged. For a split patch only rank 0 gets values to read; the other ranks just send
// theirs.
std::vector<const double*> SpectraRun::wholeSums(std::vector<std::vector<double>>& storage) {
    const std::vector<DftPatch>& patches = accumulator_->patches();
    std::vector<const double*> whole(patches.size(), nullptr);
    storage.assign(patches.size(), {});
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const DftPatch& p = patches[i];
        SlabPeers* peers = accumulator_->peersOf(i);
        if (!peers) {
            whole[i] = accumulator_->sumsOf(i);
            continue;
        }
        // Each rank's planes of the box follow the lower ranks', as the slabs do.
        std::vector<int> counts(static_cast<std::size_t>(peers->ranks), 0);
        // A slab's z1 is exclusive and the box's last plane inclusive, hence the + 1. For box
        // planes 3 to 9, a slab from 0 to 5 holds min(5, 10) - max(0, 3) = 2 of them and one from
        // 5 to 10 holds the other 5. A slab outside the box gives zero or less and keeps its count
        // of 0.
        for (int r = 0; r < peers->ranks; ++r) {
            const Slab s = peers->slabOf(r);
            const std::int32_t planes = std::min(s.z1, p.last[2] + 1) - std::max(s.z0, p.first[2]);
            if (planes > 0)
                counts[static_cast<std::size_t>(r)] = static_cast<int>(p.planeCells * planes);
        }
        const std::size_t cells = p.cells(), all = p.wholeCells();
        if (peers->rank == 0) storage[i].resize(2 * p.frequencies * all);
        // A part is the real or the imaginary values of one frequency. Parts lie cells apart on a
        // rank but all apart in the whole box, so each needs a gather of its own; one gather of
        // everything would put a rank's parts next to each other instead of joining the planes.
        for (std::size_t part = 0; part < 2 * p.frequencies; ++part)
            peers->gatherToFirst(accumulator_->sumsOf(i) + part * cells,
                                 storage[i].empty() ? nullptr : storage[i].data() + part * all,
                                 counts);
        whole[i] = storage[i].data();
    }
    return whole;
}

std::vector<double> SpectraRun::gatherState() {
    if (!accumulator_) return {};
    try {
        return gatherWholeState();
    } catch (const std::bad_alloc&) {
        fatal(
            "Not enough memory to gather the spectra's sums for a checkpoint: %.1f MB. "
            "Exiting...\n",
            static_cast<double>(wholeSumValues(accumulator_->patches()) * sizeof(double)) / 1e6);
    }
}

std::vector<double> SpectraRun::gatherWholeState() {
    // Steps still waiting in the buffer would be missing from the gathered sums without this.
    accumulator_->flush();
    std::vector<std::vector<double>> storage;
    const std::vector<const double*> whole = wholeSums(storage);
    // The other ranks may leave only here, after taking part in the gathers of wholeSums.
    if (rankIndex() != 0) return {};
    std::vector<double> state;
    state.reserve(wholeSumValues(accumulator_->patches()));
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const DftPatch& p = accumulator_->patches()[i];
        state.insert(state.end(), whole[i], whole[i] + 2 * p.frequencies * p.wholeCells());
    }
    return state;
}

void SpectraRun::restoreState(std::int64_t step, const std::vector<double>& state) {
    if (!accumulator_) return;
    const std::vector<DftPatch>& patches = accumulator_->patches();
    // With split worlds rank 0's size replaces each rank's own, so that the ranks judge the same
    // number and agree on the length of the broadcasts that follow.
    std::uint64_t size = state.size();
    SlabPeers* const split = peers();
    if (split) split->broadcastFrom(0, &size, sizeof size);
    if (size != wholeSumValues(patches))
        fatal(
            "The checkpoint file checkpoint.h5 cannot be used: its spectrum sums are not those of "
            "the case's spectra request. Exiting...\n");
    // Split among ranks, every rank receives the whole state and keeps its planes.
    std::vector<double> received;
    const std::vector<double>* all = &state;
    if (split) {
        if (split->rank != 0) received.resize(size);
        // The broadcast uses one pointer for sending and receiving, hence the cast on rank 0,
        // which is the sender.
        double* data = split->rank == 0 ? const_cast<double*>(state.data()) : received.data();
        // A piece is at most 2^30 / 8 = 134217728 doubles, so 300000000 of them go as two full
        // pieces and one of 31564544. The ranks step through the same pieces because they share
        // size.
        for (std::size_t at = 0; at < size;) {
            const std::size_t n =
                std::min<std::size_t>(size - at, kBroadcastBytes / sizeof(double));
            split->broadcastFrom(0, data + at, n * sizeof(double));
            at += n;
        }
        if (split->rank != 0) all = &received;
    } else if (rankIndex() != 0) {
        accumulator_->setStepsSummed(step);
        return;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const DftPatch& p = patches[i];
        const std::size_t cells = p.cells(), whole = p.wholeCells();
        // The values of the box's planes below this rank's first one: with 20 cells a plane, a box
        // from plane 3 and z0 at 5, that is 20 * 2 = 40.
        const std::size_t skip = p.planeCells * static_cast<std::size_t>(p.z0 - p.first[2]);
        double* sums = accumulator_->sumsOf(i);
        // The reverse of the gather: the source advances by the whole box per part, the
        // destination by this rank's cells.
        for (std::size_t part = 0; part < 2 * p.frequencies; ++part)
            std::copy_n(all->data() + at + part * whole + skip, cells, sums + part * cells);
        at += 2 * p.frequencies * whole;
    }
    accumulator_->setStepsSummed(step);
}

void SpectraRun::finish() {
    if (!accumulator_) return;
    // The flush has to come before the gather, or the last steps would be left out of the files.
    accumulator_->flush();
    std::vector<std::vector<double>> storage;
    std::vector<const double*> whole;
    try {
        whole = wholeSums(storage);
    } catch (const std::bad_alloc&) {
        fatal("Not enough memory to gather the spectra's sums for %s: %.1f MB. Exiting...\n",
              kSpectraFileName,
              static_cast<double>(wholeSumValues(accumulator_->patches()) * sizeof(double)) / 1e6);
    }
    if (rankIndex() != 0) return;
    // The step count is the accumulator's, so after a resume it includes the steps before the
    // checkpoint, while loopSeconds_ covers this run alone.
    const SpectraOffsets offsets = writeSpectraFile(
        request_.spectra, worlds_, accumulator_->patches(), whole, accumulator_->stepsSummed());
    writeSpectraIndex(request_.spectra, worlds_, accumulator_->patches(), offsets);
    flushStandardOutput();
    std::fprintf(stderr,
                 "Spectra: the sums of steps 1 to %lld written to %s and %s; taking the steps "
                 "into them took %.3f s of the time loop.\n",
                 static_cast<long long>(accumulator_->stepsSummed()), kSpectraFileName,
                 kSpectraIndexName, loopSeconds_);
}
