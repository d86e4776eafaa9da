#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// What a world's closure does to the rows of its field arrays around each half step: the walls'
// clearing of face cells' components after the update, the x faces joined to each other (a copy of
// the far end into the ghost cell the update reads, before it), and a source added to one row.
//
// A wall brick writes 0.0 into components of the one cell it is linked to and reads nothing, in
// both half steps. Cleared after the update of their own family, those components equal the
// objects' at every read: a component of the other family was cleared after its own update and
// nothing changed it since, unless the source row's sample went to it, which the plan refuses.
class FaceActions {
public:
    // Component bits, 1 << k for k = 0..5: Ex, Ey, Ez, Hx, Hy, Hz.
    static constexpr std::uint8_t kEBits = 0x07, kHBits = 0x38;
    static constexpr std::uint8_t bit(int component) {
        return static_cast<std::uint8_t>(1u << component);
    }

    // Compiling, row after row in the arrays' order: the masks of the row's cells, nx of them.
    void addRow(const std::uint8_t* masks, std::int32_t nx);
    // The x faces joined: the row's cell 0 follows cell nx - 1.
    bool periodicX = false;
    // Adds samples[*step] to component (1: Ey after the E update, 4: Hy after the H update) of
    // every cell of row sourceRow; none when sourceRow is negative.
    void setSource(std::size_t row, int component, const std::vector<double>* samples,
                   const std::int32_t* step);
    // The cells' clearing masks of row and cell x, for the compile's checks.
    std::uint8_t maskAt(std::size_t row, std::int32_t x) const;

    // Before the update of row (E: of its E family, else of H) at field index f0 of its cell 0:
    // the ghost cell the update reads, from the other family o.
    template <bool E>
    void before(double* const o[3], std::size_t f0, std::int32_t nx) const {
        if (!periodicX) return;
        const auto n = static_cast<std::size_t>(nx);
        for (int c = 0; c < 3; ++c) {
            if constexpr (E)
                o[c][f0 - 1] = o[c][f0 + n - 1];  // the curl of H reads x - 1
            else
                o[c][f0 + n] = o[c][f0];  // the curl of E reads x + 1
        }
    }

    // After the update of row's family f (E: Ex, Ey, Ez).
    template <bool E>
    void after(std::size_t row, double* const f[3], std::size_t f0) const {
        const int shift = E ? 0 : 3;
        for (std::size_t s = start_[row]; s < start_[row + 1]; ++s) {
            const Segment& g = segments_[s];
            const std::size_t i0 = f0 + static_cast<std::size_t>(g.x0);
            const auto count = static_cast<std::size_t>(g.x1 - g.x0);
            for (int c = 0; c < 3; ++c) {
                if (!(g.mask & bit(c + shift))) continue;
                if (count == 1)  // most rows' x faces: a store, not a call
                    f[c][i0] = 0.0;
                else
                    std::fill(f[c] + i0, f[c] + i0 + count, 0.0);
            }
        }
        if (row == sourceRow_ && (sourceComponent_ < 3) == E) {
            const double sample = (*samples_)[static_cast<std::size_t>(*step_)];
            double* const to = f[sourceComponent_ - shift];
            for (std::int32_t x = 0; x < sourceCells_; ++x) {
                double& v = to[f0 + static_cast<std::size_t>(x)];
                v = v + sample;
            }
        }
    }

private:
    struct Segment {
        std::int32_t x0, x1;  // cells [x0, x1) of the row
        std::uint8_t mask;
    };
    std::vector<std::size_t> start_{0};  // row r's segments: segments_[start_[r] .. start_[r + 1])
    std::vector<Segment> segments_;
    std::size_t sourceRow_ = SIZE_MAX;
    int sourceComponent_ = 0;
    std::int32_t sourceCells_ = 0;
    const std::vector<double>* samples_ = nullptr;
    const std::int32_t* step_ = nullptr;
};
