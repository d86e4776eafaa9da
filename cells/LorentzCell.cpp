#include "cells/LorentzCell.hpp"

#include "cells/CellSweep.hpp"
#include "cells/PhysicalConstants.hpp"

LorentzCell::LorentzCell(int numPoles, const double* plasmon, const double* oscillator,
                         const double* damping)
    : numPoles(numPoles), poleStorage(new double[12 * static_cast<size_t>(numPoles)]()) {
    double* const block = poleStorage.get();
    double** const arrays[] = {&Jx,     &Jy,     &Jz,     &JxPrev, &JyPrev, &JzPrev,
                               &JxNext, &JyNext, &JzNext, &alpha,  &xi,     &gamma};
    for (int a = 0; a < 12; ++a) *arrays[a] = block + static_cast<size_t>(a) * numPoles;

    double S = 0.0;
    for (int p = 0; p < numPoles; ++p) {
        const double dt = gDelT;
        const double d = dt * damping[p] / 2.0;
        alpha[p] = (2.0 - dt * dt * oscillator[p] * oscillator[p]) / (d + 1.0);
        xi[p] = (d - 1.0) / (d + 1.0);
        gamma[p] = (plasmon[p] * plasmon[p] * EPS0 * dt * dt) / (d + 1.0);
        S = S + gamma[p];
    }
    c1 = (0.5 * S) / (2.0 * EPS0 + 0.5 * S);
    c2 = 1.0 - c1;
    c3 = (gDelT / EPS0) * (1.0 - c1);
    hCoef = gDelT / MU0;
}

// An injected electric current replaces the stored one and acts in every later updateE.
void LorentzCell::addJx(double value) { JxSrc = value; }
void LorentzCell::addJy(double value) { JySrc = value; }
void LorentzCell::addJz(double value) { JzSrc = value; }
void LorentzCell::addMx(double value) { Hx = Hx - value * hCoef; }
void LorentzCell::addMy(double value) { Hy = Hy - value * hCoef; }
void LorentzCell::addMz(double value) { Hz = Hz - value * hCoef; }

void LorentzCell::updateE() {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int p = 0; p < numPoles; ++p) {
        sx = (alpha[p] + 1.0) * Jx[p] + xi[p] * JxPrev[p] + sx;
        sy = (alpha[p] + 1.0) * Jy[p] + xi[p] * JyPrev[p] + sy;
        sz = (alpha[p] + 1.0) * Jz[p] + xi[p] * JzPrev[p] + sz;
    }
    sx = 0.5 * sx;
    sy = 0.5 * sy;
    sz = 0.5 * sz;

    const Curl curl = curlH();
    ExNext = (c1 * ExPrev + c2 * Ex) + (curl.x - sx - JxSrc) * c3;
    EyNext = (c1 * EyPrev + c2 * Ey) + (curl.y - sy - JySrc) * c3;
    EzNext = (c1 * EzPrev + c2 * Ez) + (curl.z - sz - JzSrc) * c3;

    const double dt = gDelT;
    for (int p = 0; p < numPoles; ++p) {
        JxNext[p] =
            (alpha[p] * Jx[p] + xi[p] * JxPrev[p]) + (ExNext - ExPrev) * gamma[p] / (2.0 * dt);
        JyNext[p] =
            (alpha[p] * Jy[p] + xi[p] * JyPrev[p]) + (EyNext - EyPrev) * gamma[p] / (2.0 * dt);
        JzNext[p] =
            (alpha[p] * Jz[p] + xi[p] * JzPrev[p]) + (EzNext - EzPrev) * gamma[p] / (2.0 * dt);
    }

    ExPrev = Ex;
    EyPrev = Ey;
    EzPrev = Ez;
    Ex = ExNext;
    Ey = EyNext;
    Ez = EzNext;

    for (int p = 0; p < numPoles; ++p) {
        JxPrev[p] = Jx[p];
        JyPrev[p] = Jy[p];
        JzPrev[p] = Jz[p];
        Jx[p] = JxNext[p];
        Jy[p] = JyNext[p];
        Jz[p] = JzNext[p];
    }
}

void LorentzCell::updateH() {
    const Curl curl = curlE();
    Hx = curl.x * hCoef + Hx;
    Hy = curl.y * hCoef + Hy;
    Hz = curl.z * hCoef + Hz;
}

// The grouped sweep of this class, compiled where its updates can be inlined.
template struct CellSweep<LorentzCell>;
