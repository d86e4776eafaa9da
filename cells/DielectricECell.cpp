/*
 * A half step adds curl times a coefficient, and an injection subtracts value times the same
 * coefficient from one component.
 */
#include "cells/DielectricECell.hpp"

#include "cells/CellSweep.hpp"
#include "cells/PhysicalConstants.hpp"

// gDelT is read only here, so it must be set before the cell is made; doubling epsr halves eCoef
// and leaves hCoef.
DielectricECell::DielectricECell(double epsr) : eCoef(gDelT / (EPS0 * epsr)), hCoef(gDelT / MU0) {}

void DielectricECell::addJx(double value) { dielectric::inject(Ex, value, eCoef); }
void DielectricECell::addJy(double value) { dielectric::inject(Ey, value, eCoef); }
void DielectricECell::addJz(double value) { dielectric::inject(Ez, value, eCoef); }
void DielectricECell::addMx(double value) { dielectric::inject(Hx, value, hCoef); }
void DielectricECell::addMy(double value) { dielectric::inject(Hy, value, hCoef); }
void DielectricECell::addMz(double value) { dielectric::inject(Hz, value, hCoef); }

// The curl reads only H, so overwriting E cannot disturb cells swept later.
void DielectricECell::updateE() { dielectric::advance(Ex, Ey, Ez, curlH(), eCoef); }
void DielectricECell::updateH() { dielectric::advance(Hx, Hy, Hz, curlE(), hCoef); }

// The grouped sweep of this class, compiled where its updates can be inlined.
template struct CellSweep<DielectricECell>;
