/*
 * Advances one cell of a material with Lorentz poles. The constructor turns the pole parameters
 * and time step into fixed weights. updateE combines them with the curl of H, the pole currents
 * and the injected current, then moves E and the currents one step into the past.
 */
#include "cells/LorentzCell.hpp"

#include <algorithm>
#include <iterator>

#include "cells/CellSweep.hpp"
#include "cells/DielectricECell.hpp"
#include "cells/PhysicalConstants.hpp"

LorentzCell::LorentzCell(int numPoles, const double* plasmon, const double* oscillator,
                         const double* damping)
    : numPoles(numPoles), poleStorage(new double[12 * static_cast<size_t>(numPoles)]()) {
    // The block starts zeroed, so the pole currents begin at 0. saveState and loadState copy the
    // first six arrays as one range and rely on this order.
    double* const block = poleStorage.get();
    double** const arrays[] = {&Jx,     &Jy,     &Jz,     &JxPrev, &JyPrev, &JzPrev,
                               &JxNext, &JyNext, &JzNext, &alpha,  &xi,     &gamma};
    for (int a = 0; a < 12; ++a) *arrays[a] = block + static_cast<size_t>(a) * numPoles;

    double S = 0.0;
    for (int p = 0; p < numPoles; ++p) {
        const double dt = gDelT;
        // An undamped pole has d = 0, so xi = -1 and alpha = 2 - (dt * oscillator)^2.
        const double d = dt * damping[p] / 2.0;
        alpha[p] = (2.0 - dt * dt * oscillator[p] * oscillator[p]) / (d + 1.0);
        xi[p] = (d - 1.0) / (d + 1.0);
        gamma[p] = (plasmon[p] * plasmon[p] * EPS0 * dt * dt) / (d + 1.0);
        S = S + gamma[p];
    }
    // Without poles S is 0, giving c1 = 0, c2 = 1 and c3 = gDelT / EPS0: no memory of the older E.
    c1 = (0.5 * S) / (2.0 * EPS0 + 0.5 * S);
    c2 = 1.0 - c1;
    c3 = (gDelT / EPS0) * (1.0 - c1);
    hCoef = gDelT / MU0;
}

// An injected electric current replaces the stored one and acts in every later updateE.
void LorentzCell::saveState(double* cell, double* poles) const {
    const double values[] = {ExPrev, EyPrev, EzPrev, JxSrc, JySrc, JzSrc};
    std::copy(std::begin(values), std::end(values), cell);
    // Jx .. JzPrev lie one after the other at the start of the cell's pole block.
    std::copy(Jx, Jx + 6 * static_cast<std::size_t>(numPoles), poles);
}

void LorentzCell::loadState(const double* cell, const double* poles) {
    ExPrev = cell[0], EyPrev = cell[1], EzPrev = cell[2];
    JxSrc = cell[3], JySrc = cell[4], JzSrc = cell[5];
    // The data carries no pole count, so it must come from a cell with the same numPoles.
    std::copy(poles, poles + 6 * static_cast<std::size_t>(numPoles), Jx);
}

// Two calls before an updateE leave just the second value; passing 0 ends the source.
void LorentzCell::addJx(double value) { JxSrc = value; }
void LorentzCell::addJy(double value) { JySrc = value; }
void LorentzCell::addJz(double value) { JzSrc = value; }
void LorentzCell::addMx(double value) { dielectric::inject(Hx, value, hCoef); }
void LorentzCell::addMy(double value) { dielectric::inject(Hy, value, hCoef); }
void LorentzCell::addMz(double value) { dielectric::inject(Hz, value, hCoef); }

void LorentzCell::updateE() {
    lorentz::advanceE(Ex, Ey, Ez, ExPrev, EyPrev, EzPrev, ExNext, EyNext, EzNext, JxSrc, JySrc,
                      JzSrc, poles(), c1, c2, c3, gDelT, curlH());
}

void LorentzCell::updateH() { dielectric::advance(Hx, Hy, Hz, curlE(), hCoef); }

// The grouped sweep of this class, compiled where its updates can be inlined.
template struct CellSweep<LorentzCell>;
