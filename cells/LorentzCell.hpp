#pragma once

#include <memory>

#include "cells/Cell.hpp"
#include "cells/CellSweep.hpp"

// Vacuum plus a sum of Lorentz poles, advanced by the auxiliary-differential-equation method with
// one polarisation current per pole and E component. Pole p has plasma frequency plasmon[p] and
// resonance oscillator[p] (rad/s) and damping damping[p] (1/s); the relative permittivity is
// 1 + sum_p plasmon[p]^2 / (oscillator[p]^2 - w^2 + j w damping[p]) for time dependence exp(jwt).
//
// Aligned to a cache line (its size is five lines), so no line is shared with a neighbouring cell.
class alignas(64) LorentzCell final : public Cell {
public:
    static constexpr const char* typeName = "LorentzCell";
    static constexpr bool takesInjectedCurrents = true;

    int numPoles;
    double ExPrev = 0.0, EyPrev = 0.0, EzPrev = 0.0;  // E one step back
    double ExNext = 0.0, EyNext = 0.0, EzNext = 0.0;  // scratch of updateE
    double JxSrc = 0.0, JySrc = 0.0, JzSrc = 0.0;     // last injected current; stays in force
    // The twelve per-pole arrays, each numPoles long, all inside one block owned by the cell.
    double* Jx;
    double* Jy;
    double* Jz;
    double* JxPrev;
    double* JyPrev;
    double* JzPrev;
    double* JxNext;
    double* JyNext;
    double* JzNext;
    double* alpha;  // weight of J in the pole update
    double* xi;     // weight of JPrev in the pole update
    double* gamma;  // weight of the E difference in the pole update
    double c1;      // weight of E one step back
    double c2;      // weight of the current E
    double c3;      // weight of the curl bracket
    double hCoef;   // gDelT / MU0

    // Each array must hold at least numPoles values; the constructor copies what it needs and keeps
    // no reference to them.
    LorentzCell(int numPoles, const double* plasmon, const double* oscillator,
                const double* damping);

    void addJx(double value) override;
    void addJy(double value) override;
    void addJz(double value) override;
    void addMx(double value) override;
    void addMy(double value) override;
    void addMz(double value) override;
    void updateE() override;
    void updateH() override;

    // (oscillator * delT)^2 of pole p, recovered from the coefficients: with d = delT * damping /
    // 2, alpha = (2 - (oscillator delT)^2) / (d + 1) and 1 - xi = 2 / (d + 1).
    double resonanceSquared(int p) const { return 2.0 - 2.0 * alpha[p] / (1.0 - xi[p]); }

private:
    std::unique_ptr<double[]> poleStorage;
};

// Its grouped sweep is compiled once, in LorentzCell.cpp, where the updates can be inlined.
extern template struct CellSweep<LorentzCell>;
