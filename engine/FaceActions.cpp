/*
 * Builds the per-row lists of clearing segments that the half steps later walk, with rows added in
 * order and found again through start_.
 */
#include "engine/FaceActions.hpp"

void FaceActions::addRow(const std::uint8_t* masks, std::int32_t nx) {
    for (std::int32_t x = 0; x < nx;) {
        // Equal neighbours merge and zero masks are dropped: masks 1, 1, 0, 4 give [0, 2) with 1
        // and [3, 4) with 4.
        std::int32_t end = x + 1;
        while (end < nx && masks[end] == masks[x]) ++end;
        if (masks[x] != 0) segments_.push_back({x, end, masks[x]});
        x = end;
    }
    start_.push_back(segments_.size());
    sourceCells_ = nx;
}

void FaceActions::setSource(std::size_t row, int component, const std::vector<double>* samples,
                            const std::int32_t* step) {
    sourceRow_ = row;
    sourceComponent_ = component;
    samples_ = samples;
    step_ = step;
}

std::uint8_t FaceActions::maskAt(std::size_t row, std::int32_t x) const {
    for (std::size_t s = start_[row]; s < start_[row + 1]; ++s)
        if (x >= segments_[s].x0 && x < segments_[s].x1) return segments_[s].mask;
    return 0;
}
