#include "cells/DielectricECell.hpp"

#include "cells/CellSweep.hpp"
#include "cells/PhysicalConstants.hpp"

DielectricECell::DielectricECell(double epsr) : eCoef(gDelT / (EPS0 * epsr)), hCoef(gDelT / MU0) {}

void DielectricECell::addJx(double value) { Ex = Ex - value * eCoef; }
void DielectricECell::addJy(double value) { Ey = Ey - value * eCoef; }
void DielectricECell::addJz(double value) { Ez = Ez - value * eCoef; }
void DielectricECell::addMx(double value) { Hx = Hx - value * hCoef; }
void DielectricECell::addMy(double value) { Hy = Hy - value * hCoef; }
void DielectricECell::addMz(double value) { Hz = Hz - value * hCoef; }

void DielectricECell::updateE() {
    const Curl curl = curlH();
    Ex = curl.x * eCoef + Ex;
    Ey = curl.y * eCoef + Ey;
    Ez = curl.z * eCoef + Ez;
}

void DielectricECell::updateH() {
    const Curl curl = curlE();
    Hx = curl.x * hCoef + Hx;
    Hy = curl.y * hCoef + Hy;
    Hz = curl.z * hCoef + Hz;
}

// The grouped sweep of this class, compiled where its updates can be inlined.
template struct CellSweep<DielectricECell>;
