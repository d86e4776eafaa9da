#pragma once

#include <array>

#include "cells/Cell.hpp"
#include "cells/CellSweep.hpp"

class PMLArrays;  // cells/PMLArrays.hpp

// Quotients of a PML cell's coefficients that every update needs, formed once per distinct set of
// coefficients and shared by the cells that have it (a graded layer has few). They are the very
// values the updates would form afresh each time (P = k2Eps0 + sDelT, M = k2Eps0 - sDelT per
// axis), so sharing them changes no result, and a cell reads them from cache instead of carrying
// 96 more bytes through memory.
struct PMLQuotients {
    double decayX, decayY, decayZ;  // M / P
    double curlX, curlY, curlZ;     // delT2Eps0 / P
    double toEX, toEY, toEZ;        // 1 / (P * eps)
    double toHX, toHY, toHZ;        // 1 / (P * MU0)
};

// A uniaxial perfectly matched layer cell, advanced in two stages: flux densities D and B from the
// curl terms, then E and H from D and B. The magnetic side uses the same conductivities and factors
// as the electric side, with the vacuum permeability. Takes no TF/SF injection.
//
// Aligned to a cache line: 320 bytes, five lines, of which a sweep writes back the first four
// (fields, links, fluxes); the fifth holds only coefficients.
class alignas(64) PMLCell final : public Cell {
public:
    static constexpr const char* typeName = "PMLCell";
    static constexpr bool takesInjectedCurrents = false;
    // Its form in the array engine.
    using ArrayForm = PMLArrays;

    double Dx = 0.0, Dy = 0.0, Dz = 0.0;
    double Bx = 0.0, By = 0.0, Bz = 0.0;
    double DxPrev = 0.0, DyPrev = 0.0, DzPrev = 0.0;  // D before the last updateE
    double BxPrev = 0.0, ByPrev = 0.0, BzPrev = 0.0;  // B before the last updateH
    double sxDelT, syDelT, szDelT;                    // S * gDelT per axis
    double kx2Eps0, ky2Eps0, kz2Eps0;                 // (2.0 * EPS0) * K per axis
    double delT2Eps0;                                 // (2.0 * EPS0) * gDelT
    double eps;                                       // EPS0 * epsr

    using Quotients = PMLQuotients;
    const Quotients* quotients;

    PMLCell(double Sx, double Sy, double Sz, double Kx, double Ky, double Kz, double epsr);

    // What a checkpoint keeps of the cell beyond its six fields: the flux densities. Their
    // previous values are taken afresh at the start of each half step.
    static constexpr std::array<const char*, 6> stateNames{"Dx", "Dy", "Dz", "Bx", "By", "Bz"};
    static constexpr std::array<const char*, 0> poleStateNames{};
    int statePoles() const { return 0; }
    void saveState(double* cell, double*) const {
        cell[0] = Dx, cell[1] = Dy, cell[2] = Dz, cell[3] = Bx, cell[4] = By, cell[5] = Bz;
    }
    void loadState(const double* cell, const double*) {
        Dx = cell[0], Dy = cell[1], Dz = cell[2], Bx = cell[3], By = cell[4], Bz = cell[5];
    }

    void updateE() override;
    void updateH() override;
};

// The class's arithmetic, written once: the object's updates and the array engine's kernel both
// call it.
namespace pml {

// P = k2Eps0 + sDelT and M = k2Eps0 - sDelT per axis.
struct Sums {
    double Px, Py, Pz, Mx, My, Mz;
};
inline Sums sumsOf(double sxDelT, double syDelT, double szDelT, double kx2Eps0, double ky2Eps0,
                   double kz2Eps0) {
    return {kx2Eps0 + sxDelT, ky2Eps0 + syDelT, kz2Eps0 + szDelT,
            kx2Eps0 - sxDelT, ky2Eps0 - syDelT, kz2Eps0 - szDelT};
}

// One half step: the flux densities G (D or B) from the curl term, then the field F (E or H) from
// them; to is toE or toH of the quotients. GPrev receives G before the step. In each component the
// axes play fixed roles: for x the flux step uses axis y, the field step divides by axis z and
// weighs the flux by axis x; for y they are z, x, y; for z they are x, y, z.
inline void advance(double& Fx, double& Fy, double& Fz, double& Gx, double& Gy, double& Gz,
                    double& GxPrev, double& GyPrev, double& GzPrev, const Curl& curl, const Sums& s,
                    const PMLQuotients& q, double toX, double toY, double toZ) {
    GxPrev = Gx;
    GyPrev = Gy;
    GzPrev = Gz;
    Gx = q.decayY * Gx + q.curlY * curl.x;  // (My / Py) Gx + (delT2Eps0 / Py) curl.x
    Gy = q.decayZ * Gy + q.curlZ * curl.y;
    Gz = q.decayX * Gz + q.curlX * curl.z;
    Fx = q.decayZ * Fx + toZ * (s.Px * Gx - s.Mx * GxPrev);  // (Mz / Pz) Fx + to_z (...)
    Fy = q.decayX * Fy + toX * (s.Py * Gy - s.My * GyPrev);
    Fz = q.decayY * Fz + toY * (s.Pz * Gz - s.Mz * GzPrev);
}

}  // namespace pml

// Its grouped sweep is compiled once, in PMLCell.cpp, where the updates can be inlined.
extern template struct CellSweep<PMLCell>;
