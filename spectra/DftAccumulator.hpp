#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "snapshots/FieldSampler.hpp"
#include "spectra/SpectraRequest.hpp"

class ArrayPlan;
class SlabPeers;

// One field component over one box of cells whose transform is summed: a fields request has one
// per component, a flux plane four (its tangential E on the plane, its tangential H on the plane
// and the one below it).
struct DftPatch {
    std::size_t request = 0;
    int component = 0;                            // 0..5: Ex .. Hz
    std::array<std::int32_t, 3> first{}, last{};  // the whole box (inclusive, x, y, z)
    std::int32_t z0 = 0, z1 = 0;                  // the planes of it this rank sums, [z0, z1)
    std::size_t planeCells = 0;                   // cells of one plane of the box
    std::size_t frequencies = 0;
    std::size_t sumsAt = 0;    // where its sums start in the accumulator's sums
    std::size_t bufferAt = 0;  // where its buffered steps start in the buffer
    int phases = 0;            // its phase table: 2 × request + (H ? 1 : 0)

    std::size_t cells() const { return planeCells * static_cast<std::size_t>(z1 - z0); }
    std::size_t wholeCells() const {
        return planeCells * static_cast<std::size_t>(last[2] - first[2] + 1);
    }
};

// The running sums F(ω) = Σ_n c(n) e^(−iω t_n) Δt of every patch of a run's spectra, each cell's
// added in step order. A step's values are copied into a buffer; every `block` steps (and on
// demand) the buffered steps go into the sums at once, so that the sums pass through the memory
// once per block. The sums are each cell's own and every cell's terms are added in the same
// order whatever the block, so they do not depend on the threads, the blocks or a resume.
class DftAccumulator {
public:
    DftAccumulator(const std::vector<SpectrumRequest>& requests, const SnapshotWorlds& worlds,
                   const std::array<const ArrayPlan*, kSnapshotWorldCount>& plans);

    // The patches a request set sums, and the sums' and the buffer's sizes in doubles, for the
    // whole boxes (what rank 0 holds at most; a rank of a split run holds its planes only).
    static std::vector<DftPatch> patchesOf(const std::vector<SpectrumRequest>& requests);
    static std::size_t blockFor(const std::vector<SpectrumRequest>& requests);

    // After step `step`: buffers the step's values, and adds the buffer to the sums when full.
    void take(std::int64_t step);
    // Adds what the buffer holds to the sums.
    void flush();

    std::int64_t stepsSummed() const { return stepsSummed_; }
    const std::vector<DftPatch>& patches() const { return patches_; }
    // A patch's sums on this rank: frequency f's real parts at [2f·cells], imaginary at
    // [(2f+1)·cells], cells in index order (x fastest) over the planes this rank sums.
    const double* sumsOf(std::size_t p) const { return sums_.data() + patches_[p].sumsAt; }
    double* sumsOf(std::size_t p) { return sums_.data() + patches_[p].sumsAt; }
    // The split world's peers, when a patch's planes are shared among ranks.
    SlabPeers* peersOf(std::size_t p) const { return peers_[p]; }
    std::size_t bytes() const { return (sums_.size() + buffer_.size()) * sizeof(double); }
    void setStepsSummed(std::int64_t step) { stepsSummed_ = step; }

private:
    void setPhases(std::int64_t step, std::size_t slot);

    std::vector<SpectrumRequest> requests_;
    std::vector<DftPatch> patches_;
    std::vector<FieldSampler> samplers_;  // per patch
    std::vector<SlabPeers*> peers_;       // per patch
    std::vector<double> timeOffsets_;     // per phase table, in steps
    std::vector<double> delT_;            // per request
    std::size_t block_ = 1;
    int copyThreads_ = 1;    // the threads that copy a step's values
    std::size_t terms_ = 0;  // the terms a step adds to the sums
    std::size_t buffered_ = 0;
    std::int64_t stepsSummed_ = 0;
    std::vector<double> sums_;
    std::vector<double> buffer_;  // per patch: block slots of its cells
    // Per phase table: block slots of F factors Δt·cos(ωt) and Δt·sin(ωt).
    std::vector<std::vector<double>> cos_, sin_;
};

// When after step n a world's component was sampled, in steps: t = (n + offset)·Δt. The layer
// advances E, then H; the wire takes the layer's new E, then its new H, as its incident field;
// the antenna the wire's.
double sampleTimeOffset(SnapshotWorld world, bool magnetic);
