#include "cells/PMLCell.hpp"

#include "cells/CellSweep.hpp"
#include "cells/PhysicalConstants.hpp"

PMLCell::PMLCell(double Sx, double Sy, double Sz, double Kx, double Ky, double Kz, double epsr)
    : sxDelT(Sx * gDelT),
      syDelT(Sy * gDelT),
      szDelT(Sz * gDelT),
      kx2Eps0((2.0 * EPS0) * Kx),
      ky2Eps0((2.0 * EPS0) * Ky),
      kz2Eps0((2.0 * EPS0) * Kz),
      delT2Eps0((2.0 * EPS0) * gDelT),
      eps(EPS0 * epsr) {
    const double Px = kx2Eps0 + sxDelT, Mx = kx2Eps0 - sxDelT;
    const double Py = ky2Eps0 + syDelT, My = ky2Eps0 - syDelT;
    const double Pz = kz2Eps0 + szDelT, Mz = kz2Eps0 - szDelT;
    decayX = Mx / Px, decayY = My / Py, decayZ = Mz / Pz;
    curlX = delT2Eps0 / Px, curlY = delT2Eps0 / Py, curlZ = delT2Eps0 / Pz;
    toEX = 1 / (Px * eps), toEY = 1 / (Py * eps), toEZ = 1 / (Pz * eps);
    toHX = 1 / (Px * MU0), toHY = 1 / (Py * MU0), toHZ = 1 / (Pz * MU0);
}

// In each component the axes play fixed roles: for x the flux step uses axis y, the field step
// divides by axis z and weighs the flux by axis x; for y they are z, x, y; for z they are x, y, z.
void PMLCell::updateE() {
    const double Px = kx2Eps0 + sxDelT, Mx = kx2Eps0 - sxDelT;
    const double Py = ky2Eps0 + syDelT, My = ky2Eps0 - syDelT;
    const double Pz = kz2Eps0 + szDelT, Mz = kz2Eps0 - szDelT;

    DxPrev = Dx;
    DyPrev = Dy;
    DzPrev = Dz;
    const Curl curl = curlH();
    Dx = decayY * Dx + curlY * curl.x;  // (My / Py) Dx + (delT2Eps0 / Py) curlHx
    Dy = decayZ * Dy + curlZ * curl.y;
    Dz = decayX * Dz + curlX * curl.z;
    Ex = decayZ * Ex + toEZ * (Px * Dx - Mx * DxPrev);  // (Mz / Pz) Ex + 1 / (Pz eps) (...)
    Ey = decayX * Ey + toEX * (Py * Dy - My * DyPrev);
    Ez = decayY * Ez + toEY * (Pz * Dz - Mz * DzPrev);
}

void PMLCell::updateH() {
    const double Px = kx2Eps0 + sxDelT, Mx = kx2Eps0 - sxDelT;
    const double Py = ky2Eps0 + syDelT, My = ky2Eps0 - syDelT;
    const double Pz = kz2Eps0 + szDelT, Mz = kz2Eps0 - szDelT;

    BxPrev = Bx;
    ByPrev = By;
    BzPrev = Bz;
    const Curl curl = curlE();
    Bx = decayY * Bx + curlY * curl.x;
    By = decayZ * By + curlZ * curl.y;
    Bz = decayX * Bz + curlX * curl.z;
    Hx = decayZ * Hx + toHZ * (Px * Bx - Mx * BxPrev);  // (Mz / Pz) Hx + 1 / (Pz MU0) (...)
    Hy = decayX * Hy + toHX * (Py * By - My * ByPrev);
    Hz = decayY * Hz + toHY * (Pz * Bz - Mz * BzPrev);
}

// The grouped sweep of this class, compiled where its updates can be inlined.
template struct CellSweep<PMLCell>;
