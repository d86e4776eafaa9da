// The array plan's probes: their places in the arrays, and a step's records, gathered to rank 0
// when the world is split among ranks.
#include <algorithm>

#include "engine/ArrayPlan.hpp"
#include "engine/SlabPeers.hpp"
#include "world/World3D.hpp"

// Each probe belongs to the slab that holds its plane; split, the records reach rank 0 in rank
// order, the probes of each rank in their order.
void ArrayPlan::placeProbes(const World3D& w) {
    const int ranks = peers_ ? peers_->ranks : 1;
    probeValueCounts_.assign(static_cast<std::size_t>(ranks), 0);
    std::vector<std::vector<std::size_t>> ofRank(static_cast<std::size_t>(ranks));
    for (std::int32_t i = 0; i < w.numOutputCells; ++i) {
        const auto at = static_cast<std::size_t>(i);
        int owner = 0;
        while (owner + 1 < ranks && peers_->slabOf(owner + 1).z0 <= w.outZ[at]) ++owner;
        ofRank[static_cast<std::size_t>(owner)].push_back(at);
        probeValueCounts_[static_cast<std::size_t>(owner)] += 6;
        if (w.outZ[at] >= z0_ && w.outZ[at] < z1_)
            probes_.push_back(fieldIndex(w.outX[at], w.outY[at], w.outZ[at]));
    }
    mine_.resize(6 * probes_.size());
    if (peers_) {
        gatheredAt_.assign(static_cast<std::size_t>(w.numOutputCells), 0);
        std::size_t next = 0;
        for (const auto& probes : ofRank)
            for (const std::size_t i : probes) gatheredAt_[i] = 6 * next++;
        gathered_.resize(6 * next);
        stepRecords_.resize(6 * next);
    }
}

// A step's records go to the file in one write: one write per record costs rank 0 several times
// as much from a thousand probes on.
void ArrayPlan::copyProbeRecords(double* out) const {
    for (const std::size_t f : probes_) {
        const double record[6] = {Ex_[f], Ey_[f], Ez_[f], Hx_[f], Hy_[f], Hz_[f]};
        out = std::copy(record, record + 6, out);
    }
}

void ArrayPlan::writeOutput() const {
    copyProbeRecords(mine_.data());
    if (!peers_) return world_.writeRecords(mine_.data(), probes_.size());
    if (gatheredAt_.empty()) return;  // no probe on any rank
    peers_->gatherToFirst(mine_.data(), gathered_.data(), probeValueCounts_);
    if (peers_->rank != 0) return;
    double* inOrder = stepRecords_.data();
    for (const std::size_t at : gatheredAt_)
        inOrder = std::copy(gathered_.data() + at, gathered_.data() + at + 6, inOrder);
    world_.writeRecords(stepRecords_.data(), gatheredAt_.size());
}
