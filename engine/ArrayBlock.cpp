// The array plan's part in blocks of steps: the incident values of each step of a block, kept
// apart, and the probe records of each step, taken as the rows reach it.
#include <unordered_map>

#include "engine/ArrayPlan.hpp"
#include "world/World3D.hpp"

void ArrayPlan::prepareBlocks(int depth) {
    if (depth <= blockDepth_) return;
    blockDepth_ = depth;
    // Many corrections read one incident value (the source world is a plane); each is copied once
    // per step.
    incidentSources_.clear();
    std::unordered_map<const double*, std::uint32_t> sourceOf;
    for (ByRow* list : {&injectE_, &injectH_})
        for (Injection& c : list->list) {
            const auto [at, added] =
                sourceOf.emplace(c.incident, static_cast<std::uint32_t>(incidentSources_.size()));
            if (added) incidentSources_.push_back(c.incident);
            c.source = at->second;
        }
    incidentBlock_.assign(static_cast<std::size_t>(depth) * incidentSources_.size(), 0.0);

    // The probes of each plane, with their y; probes_ holds their field indices in order.
    const auto planes = static_cast<std::size_t>(z1_ - z0_);
    std::vector<std::vector<PlaneProbe>> byPlane(planes);
    for (std::size_t i = 0; i < probes_.size(); ++i) {
        const std::size_t f = probes_[i];
        const auto z = static_cast<std::int32_t>(f / sz_) - 1 + z0_;
        const auto y = static_cast<std::int32_t>((f % sz_) / sy_) - 1;
        byPlane[static_cast<std::size_t>(z - z0_)].push_back({static_cast<std::uint32_t>(i), y, f});
    }
    planeProbeStart_.assign(planes + 1, 0);
    planeProbes_.clear();
    for (std::size_t p = 0; p < planes; ++p) {
        planeProbes_.insert(planeProbes_.end(), byPlane[p].begin(), byPlane[p].end());
        planeProbeStart_[p + 1] = planeProbes_.size();
    }
    blockRecords_.assign(static_cast<std::size_t>(depth) * 6 * probes_.size(), 0.0);
}

void ArrayPlan::captureIncident(int slot) {
    double* to = incidentBlock_.data() + static_cast<std::size_t>(slot) * incidentSources_.size();
    for (const double* from : incidentSources_) *to++ = *from;
}

void ArrayPlan::recordProbes(std::int32_t z, std::int32_t y0, std::int32_t y1, int slot) {
    const auto p = static_cast<std::size_t>(z - z0_);
    double* const records =
        blockRecords_.data() + static_cast<std::size_t>(slot) * 6 * probes_.size();
    for (std::size_t i = planeProbeStart_[p]; i < planeProbeStart_[p + 1]; ++i) {
        const PlaneProbe& probe = planeProbes_[i];
        if (probe.y < y0 || probe.y >= y1) continue;
        const std::size_t f = probe.field;
        double* out = records + 6 * static_cast<std::size_t>(probe.number);
        out[0] = Ex_[f], out[1] = Ey_[f], out[2] = Ez_[f];
        out[3] = Hx_[f], out[4] = Hy_[f], out[5] = Hz_[f];
    }
}

void ArrayPlan::recordProbes(int slot) {
    copyProbeRecords(blockRecords_.data() + static_cast<std::size_t>(slot) * 6 * probes_.size());
}

void ArrayPlan::writeBlockOutput(int slot) {
    world_.writeRecords(blockRecords_.data() + static_cast<std::size_t>(slot) * 6 * probes_.size(),
                        probes_.size());
}
