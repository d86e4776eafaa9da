#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "cells/ArrayStencil.hpp"
#include "cells/PMLCell.hpp"
#include "cells/PMLVaryingKernel.hpp"

// The PML cells in the array engine: their flux densities in six compact arrays over the PML cells
// alone (a cell's slot is its place among them, in index order), and a table of coefficient sets,
// one entry per distinct set. A run of one set holds it in registers; inside the layer normal to x
// the set changes from cell to cell, and the short runs there are joined into varying runs, whose
// sets come cell by cell from a block.
class PMLArrays {
public:
    // Runs shorter than this are joined into varying runs, or, alone, stepped one cell at a time.
    static constexpr std::int32_t kShortRun = 4;
    static constexpr bool joinsShortRuns = true;

    void reserve(std::size_t cells) {
        for (ZeroedDoubles* flux : {&Dx_, &Dy_, &Dz_, &Bx_, &By_, &Bz_})
            *flux = zeroedDoubles(cells);
    }

    GatheredCell gather(const PMLCell& p) {
        auto [at, added] =
            entries_.try_emplace(p.quotients, static_cast<std::uint32_t>(coefficients_.size()));
        if (added)
            coefficients_.push_back({pml::sumsOf(p.sxDelT, p.syDelT, p.szDelT, p.kx2Eps0,
                                                 p.ky2Eps0, p.kz2Eps0),
                                     *p.quotients});
        const std::size_t n = count_++;
        storeIntoZeroed(Dx_[n], p.Dx), storeIntoZeroed(Dy_[n], p.Dy),
            storeIntoZeroed(Dz_[n], p.Dz);
        storeIntoZeroed(Bx_[n], p.Bx), storeIntoZeroed(By_[n], p.By),
            storeIntoZeroed(Bz_[n], p.Bz);
        return {static_cast<std::uint32_t>(n), at->second};
    }

    // The block of a varying run whose cells have the sets of entries sets, in x order; runs with
    // the same sequence share a block. Where only the x coefficients change along the run, as in
    // the layer normal to x, the block keeps those per cell and the others once.
    std::uint32_t varyingBlock(const std::vector<std::uint32_t>& sets) {
        auto [at, added] = blocks_.try_emplace(sets, static_cast<std::uint32_t>(blockAt_.size()));
        if (!added) return at->second;
        const std::size_t length = sets.size();
        std::vector<double> values(18 * length);
        for (std::size_t t = 0; t < length; ++t) {
            const pml::Sums& s = coefficients_[sets[t]].sums;
            const PMLQuotients& q = coefficients_[sets[t]].q;
            const double column[18] = {s.Px,     s.Py,     s.Pz,     s.Mx,    s.My,    s.Mz,
                                       q.decayX, q.decayY, q.decayZ, q.curlX, q.curlY, q.curlZ,
                                       q.toEX,   q.toEY,   q.toEZ,   q.toHX,  q.toHY,  q.toHZ};
            for (std::size_t k = 0; k < 18; ++k) values[k * length + t] = column[k];
        }
        Block b{blockValues_.size(), length, false, {}};
        std::vector<double> alongX(pml::kAlongXColumns * length);
        b.alongX = pml::splitAlongX(values.data(), length, alongX.data(), b.across);
        const std::vector<double>& kept = b.alongX ? alongX : values;
        blockValues_.insert(blockValues_.end(), kept.begin(), kept.end());
        blockAt_.push_back(b);
        return at->second;
    }

    // F from the flux densities of its family (D for E, B for H), which come from the curl of O.
    template <bool E>
    void advance(const HalfStep& h, const ArrayRun& run) {
        double* const gx = (E ? Dx_ : Bx_).get() + run.first;
        double* const gy = (E ? Dy_ : By_).get() + run.first;
        double* const gz = (E ? Dz_ : Bz_).get() + run.first;
        if (run.varying) {
            const Block& b = blockAt_[run.coefficients];
            if (b.alongX) {
                pml::advanceVaryingAlongX<E>(h.fx, h.fy, h.fz, gx, gy, gz, h.ox, h.oy, h.oz,
                                             blockValues_.data() + b.offset, b.length, b.across,
                                             run.i0, run.i1, h.stencil);
                return;
            }
            advanceVarying<E>(h.fx, h.fy, h.fz, gx, gy, gz, h.ox, h.oy, h.oz,
                              blockValues_.data() + b.offset, b.length, run.i0, run.i1, h.stencil);
            return;
        }
        const Coefficients& k = coefficients_[run.coefficients];
        if (run.i1 - run.i0 < static_cast<std::size_t>(kShortRun))
            advanceUniform<E, true>(h.fx, h.fy, h.fz, gx, gy, gz, h.ox, h.oy, h.oz, k, run.i0,
                                    run.i1, h.stencil);
        else
            advanceLoop<E>(h.fx, h.fy, h.fz, gx, gy, gz, h.ox, h.oy, h.oz, k, run.i0, run.i1,
                           h.stencil);
    }

    // The cells take no injected currents.
    static std::uint32_t injectionSlot(std::uint32_t slot, std::uint32_t) { return slot; }

    // Relative to a dielectric cell, as measured on one core: a cell of a uniform run costs about
    // 1.5, one of a graded run along x 3.
    static double workPerCell(bool varying) { return varying ? 3.0 : 1.5; }

    // The checkpoint's state: the flux densities, in the layout of PMLCell::saveState.
    int statePoles(std::uint32_t) const { return 0; }
    void saveState(std::uint32_t slot, double* cell, double*) const {
        const ZeroedDoubles* const flux[] = {&Dx_, &Dy_, &Dz_, &Bx_, &By_, &Bz_};
        for (int k = 0; k < 6; ++k) cell[k] = (*flux[k])[slot];
    }
    void loadState(std::uint32_t slot, const double* cell, const double*) {
        ZeroedDoubles* const flux[] = {&Dx_, &Dy_, &Dz_, &Bx_, &By_, &Bz_};
        for (int k = 0; k < 6; ++k) (*flux[k])[slot] = cell[k];
    }

    // Calls f(array, count) for each zero-filled array the time loop writes.
    template <class F>
    void forEachZeroedArray(F&& f) {
        for (ZeroedDoubles* flux : {&Dx_, &Dy_, &Dz_, &Bx_, &By_, &Bz_}) f(flux->get(), count_);
    }
    // What a cell takes: its six flux densities and, in a graded run along x (see
    // ArrayPlan::estimatedPlaneWork for where they lie), at most its x coefficients in its run's
    // block, which runs of the same sets share.
    static constexpr std::size_t bytesPerCell(bool graded) {
        return (6 + (graded ? static_cast<std::size_t>(pml::kAlongXColumns) : 0)) * sizeof(double);
    }
    std::size_t bytes() const {
        return count_ * 6 * sizeof(double) + blockValues_.size() * sizeof(double) +
               coefficients_.size() * sizeof(Coefficients) + blockAt_.size() * sizeof(Block);
    }

private:
    struct Coefficients {
        pml::Sums sums;
        PMLQuotients q;
    };
    // Block b's column k (the 18 values of Coefficients in order) is
    // blockValues_[offset + k * length ...]; or, alongX, it holds the pml::AlongXColumn columns
    // alone and across the rest.
    struct Block {
        std::size_t offset, length;
        bool alongX;
        pml::AcrossRun across;
    };

    // A run of one coefficient set: F from the flux densities G, which come from the curl of the
    // other family O; G's arrays start at the run's first PML cell.
    template <bool E, bool OneByOne = false>
    static inline void advanceUniform(double* __restrict fx, double* __restrict fy,
                                      double* __restrict fz, double* __restrict gx,
                                      double* __restrict gy, double* __restrict gz,
                                      const double* __restrict ox, const double* __restrict oy,
                                      const double* __restrict oz, const Coefficients k,
                                      std::size_t i0, std::size_t i1, const Stencil stencil) {
        const Stencil s = stencil;  // a copy the stores cannot alias
        // One cell at a time, a cell's six divisions are one vector division; along a run, the
        // compiler divides eight cells' values at once.
        auto curl = [&](std::size_t i) {
            if constexpr (E && OneByOne)
                return curlHOfOne(ox, oy, oz, i, s);
            else if constexpr (E)
                return curlH(ox, oy, oz, i, s);
            else if constexpr (OneByOne)
                return curlEOfOne(ox, oy, oz, i, s);
            else
                return curlE(ox, oy, oz, i, s);
        };
        for (std::size_t i = i0, p = 0; i < i1; ++i, ++p) {
            double xPrev, yPrev, zPrev;  // the flux before the step, needed only within it
            if constexpr (E)
                pml::advance(fx[i], fy[i], fz[i], gx[p], gy[p], gz[p], xPrev, yPrev, zPrev,
                             curl(i), k.sums, k.q, k.q.toEX, k.q.toEY, k.q.toEZ);
            else
                pml::advance(fx[i], fy[i], fz[i], gx[p], gy[p], gz[p], xPrev, yPrev, zPrev,
                             curl(i), k.sums, k.q, k.q.toHX, k.q.toHY, k.q.toHZ);
        }
    }

    // The same, compiled once as a loop of its own for the longer runs; a shorter run takes the
    // inline form above, which saves the call and the vector loop's set-up.
    template <bool E>
    __attribute__((noinline)) static void advanceLoop(
        double* __restrict fx, double* __restrict fy, double* __restrict fz,
        double* __restrict gx, double* __restrict gy, double* __restrict gz,
        const double* __restrict ox, const double* __restrict oy, const double* __restrict oz,
        const Coefficients k, std::size_t i0, std::size_t i1, const Stencil stencil) {
        advanceUniform<E>(fx, fy, fz, gx, gy, gz, ox, oy, oz, k, i0, i1, stencil);
    }

    // A varying run: as advanceUniform, with each cell's coefficients from the run's block.
    template <bool E>
    __attribute__((noinline)) static void advanceVarying(
        double* __restrict fx, double* __restrict fy, double* __restrict fz,
        double* __restrict gx, double* __restrict gy, double* __restrict gz,
        const double* __restrict ox, const double* __restrict oy, const double* __restrict oz,
        const double* __restrict block, std::size_t length, std::size_t i0, std::size_t i1,
        const Stencil stencil) {
        const Stencil s = stencil;  // a copy the stores cannot alias
        const double* c[18];
        for (std::size_t k = 0; k < 18; ++k) c[k] = block + k * length;
        for (std::size_t i = i0, p = 0; i < i1; ++i, ++p) {
            const pml::Sums sums{c[0][p], c[1][p], c[2][p], c[3][p], c[4][p], c[5][p]};
            const PMLQuotients q{c[6][p],  c[7][p],  c[8][p],  c[9][p],  c[10][p], c[11][p],
                                 c[12][p], c[13][p], c[14][p], c[15][p], c[16][p], c[17][p]};
            double xPrev, yPrev, zPrev;
            if constexpr (E)
                pml::advance(fx[i], fy[i], fz[i], gx[p], gy[p], gz[p], xPrev, yPrev, zPrev,
                             curlH(ox, oy, oz, i, s), sums, q, q.toEX, q.toEY, q.toEZ);
            else
                pml::advance(fx[i], fy[i], fz[i], gx[p], gy[p], gz[p], xPrev, yPrev, zPrev,
                             curlE(ox, oy, oz, i, s), sums, q, q.toHX, q.toHY, q.toHZ);
        }
    }

    std::unordered_map<const PMLQuotients*, std::uint32_t> entries_;
    std::vector<Coefficients> coefficients_;  // one entry per distinct set
    std::map<std::vector<std::uint32_t>, std::uint32_t> blocks_;
    std::vector<Block> blockAt_;
    std::vector<double> blockValues_;
    // Zero-filled like the fields; the values before a step are needed only within it.
    ZeroedDoubles Dx_, Dy_, Dz_, Bx_, By_, Bz_;
    std::size_t count_ = 0;
};
