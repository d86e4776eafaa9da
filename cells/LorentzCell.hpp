#pragma once

#include <array>
#include <memory>

#include "cells/Cell.hpp"
#include "cells/CellSweep.hpp"

class LorentzArrays;  // cells/LorentzArrays.hpp

namespace lorentz {
// A cell's pole arrays, numPoles values each, and its weights.
struct Poles {
    int numPoles;
    double *Jx, *Jy, *Jz, *JxPrev, *JyPrev, *JzPrev, *JxNext, *JyNext, *JzNext;
    const double *alpha, *xi, *gamma;
};

}  // namespace lorentz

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
    // Its form in the array engine.
    using ArrayForm = LorentzArrays;

    int numPoles;
    double ExPrev = 0.0, EyPrev = 0.0, EzPrev = 0.0;  // E one step back
    double ExNext = 0.0, EyNext = 0.0, EzNext = 0.0;  // scratch of updateE
    double JxSrc = 0.0, JySrc = 0.0, JzSrc = 0.0;     // last injected current; stays in force
    // The twelve per-pole arrays, each numPoles long, all inside one block owned by the cell.
    static constexpr std::size_t kBytesPerPole = 12 * sizeof(double);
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

    // What a checkpoint keeps of the cell beyond its six fields: E one step back and the injected
    // current (which stays in force), and per pole its current now and one step back. The Next
    // values are scratch of updateE.
    static constexpr std::array<const char*, 6> stateNames{"ExPrev", "EyPrev", "EzPrev",
                                                           "JxSrc",  "JySrc",  "JzSrc"};
    static constexpr std::array<const char*, 6> poleStateNames{"Jx",     "Jy",     "Jz",
                                                               "JxPrev", "JyPrev", "JzPrev"};
    int statePoles() const { return numPoles; }
    // poles holds poleStateNames.size() arrays of statePoles() values, one after the other.
    void saveState(double* cell, double* poles) const;
    void loadState(const double* cell, const double* poles);

    lorentz::Poles poles() const {
        return {numPoles, Jx,     Jy,     Jz,    JxPrev, JyPrev, JzPrev,
                JxNext,   JyNext, JzNext, alpha, xi,     gamma};
    }

    // (oscillator * delT)^2 of pole p, recovered from the coefficients: with d = delT * damping /
    // 2, alpha = (2 - (oscillator delT)^2) / (d + 1) and 1 - xi = 2 / (d + 1).
    double resonanceSquared(int p) const { return 2.0 - 2.0 * alpha[p] / (1.0 - xi[p]); }

private:
    std::unique_ptr<double[]> poleStorage;
};

// The class's arithmetic, written once: the object's updates and the array engine's kernel both
// call it. H advances as in a dielectric (dielectric::advance with hCoef).
namespace lorentz {

// The E half step: the new E from the curl term, the pole currents and the injected current JSrc,
// then the pole currents from the change of E. EPrev is E one step back; ENext is scratch.
inline void advanceE(double& Ex, double& Ey, double& Ez, double& ExPrev, double& EyPrev,
                     double& EzPrev, double& ExNext, double& EyNext, double& EzNext, double JxSrc,
                     double JySrc, double JzSrc, const Poles& p, double c1, double c2, double c3,
                     double dt, const Curl& curl) {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int k = 0; k < p.numPoles; ++k) {
        sx = (p.alpha[k] + 1.0) * p.Jx[k] + p.xi[k] * p.JxPrev[k] + sx;
        sy = (p.alpha[k] + 1.0) * p.Jy[k] + p.xi[k] * p.JyPrev[k] + sy;
        sz = (p.alpha[k] + 1.0) * p.Jz[k] + p.xi[k] * p.JzPrev[k] + sz;
    }
    sx = 0.5 * sx;
    sy = 0.5 * sy;
    sz = 0.5 * sz;

    ExNext = (c1 * ExPrev + c2 * Ex) + (curl.x - sx - JxSrc) * c3;
    EyNext = (c1 * EyPrev + c2 * Ey) + (curl.y - sy - JySrc) * c3;
    EzNext = (c1 * EzPrev + c2 * Ez) + (curl.z - sz - JzSrc) * c3;

    for (int k = 0; k < p.numPoles; ++k) {
        p.JxNext[k] = (p.alpha[k] * p.Jx[k] + p.xi[k] * p.JxPrev[k]) +
                      (ExNext - ExPrev) * p.gamma[k] / (2.0 * dt);
        p.JyNext[k] = (p.alpha[k] * p.Jy[k] + p.xi[k] * p.JyPrev[k]) +
                      (EyNext - EyPrev) * p.gamma[k] / (2.0 * dt);
        p.JzNext[k] = (p.alpha[k] * p.Jz[k] + p.xi[k] * p.JzPrev[k]) +
                      (EzNext - EzPrev) * p.gamma[k] / (2.0 * dt);
    }

    ExPrev = Ex;
    EyPrev = Ey;
    EzPrev = Ez;
    Ex = ExNext;
    Ey = EyNext;
    Ez = EzNext;

    for (int k = 0; k < p.numPoles; ++k) {
        p.JxPrev[k] = p.Jx[k];
        p.JyPrev[k] = p.Jy[k];
        p.JzPrev[k] = p.Jz[k];
        p.Jx[k] = p.JxNext[k];
        p.Jy[k] = p.JyNext[k];
        p.Jz[k] = p.JzNext[k];
    }
}

}  // namespace lorentz

// Its grouped sweep is compiled once, in LorentzCell.cpp, where the updates can be inlined.
extern template struct CellSweep<LorentzCell>;
