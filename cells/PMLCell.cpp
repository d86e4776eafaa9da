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
      eps(EPS0 * epsr) {}

// In each component the axes play fixed roles: for x the flux step uses axis y, the field step
// divides by axis z and weighs the flux by axis x; for y they are z, x, y; for z they are x, y, z.
void PMLCell::updateE() {
    const double Px = kx2Eps0 + sxDelT, Mx = kx2Eps0 - sxDelT;
    const double Py = ky2Eps0 + syDelT, My = ky2Eps0 - syDelT;
    const double Pz = kz2Eps0 + szDelT, Mz = kz2Eps0 - szDelT;

    DxPrev = Dx;
    DyPrev = Dy;
    DzPrev = Dz;
    Dx = (My / Py) * Dx + (delT2Eps0 / Py) * curlHx();
    Dy = (Mz / Pz) * Dy + (delT2Eps0 / Pz) * curlHy();
    Dz = (Mx / Px) * Dz + (delT2Eps0 / Px) * curlHz();
    Ex = (Mz / Pz) * Ex + (1 / (Pz * eps)) * (Px * Dx - Mx * DxPrev);
    Ey = (Mx / Px) * Ey + (1 / (Px * eps)) * (Py * Dy - My * DyPrev);
    Ez = (My / Py) * Ez + (1 / (Py * eps)) * (Pz * Dz - Mz * DzPrev);
}

void PMLCell::updateH() {
    const double Px = kx2Eps0 + sxDelT, Mx = kx2Eps0 - sxDelT;
    const double Py = ky2Eps0 + syDelT, My = ky2Eps0 - syDelT;
    const double Pz = kz2Eps0 + szDelT, Mz = kz2Eps0 - szDelT;

    BxPrev = Bx;
    ByPrev = By;
    BzPrev = Bz;
    Bx = (My / Py) * Bx + (delT2Eps0 / Py) * curlEx();
    By = (Mz / Pz) * By + (delT2Eps0 / Pz) * curlEy();
    Bz = (Mx / Px) * Bz + (delT2Eps0 / Px) * curlEz();
    Hx = (Mz / Pz) * Hx + (1 / (Pz * MU0)) * (Px * Bx - Mx * BxPrev);
    Hy = (Mx / Px) * Hy + (1 / (Px * MU0)) * (Py * By - My * ByPrev);
    Hz = (My / Py) * Hz + (1 / (Py * MU0)) * (Pz * Bz - Mz * BzPrev);
}

// The grouped sweep of this class, compiled where its updates can be inlined.
template struct CellSweep<PMLCell>;
