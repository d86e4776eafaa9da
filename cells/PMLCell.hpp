#pragma once

#include "cells/Cell.hpp"
#include "cells/CellSweep.hpp"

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

    double Dx = 0.0, Dy = 0.0, Dz = 0.0;
    double Bx = 0.0, By = 0.0, Bz = 0.0;
    double DxPrev = 0.0, DyPrev = 0.0, DzPrev = 0.0;  // D before the last updateE
    double BxPrev = 0.0, ByPrev = 0.0, BzPrev = 0.0;  // B before the last updateH
    double sxDelT, syDelT, szDelT;                    // S * gDelT per axis
    double kx2Eps0, ky2Eps0, kz2Eps0;                 // (2.0 * EPS0) * K per axis
    double delT2Eps0;                                 // (2.0 * EPS0) * gDelT
    double eps;                                       // EPS0 * epsr

    // Quotients of the coefficients above that every update needs, formed once per distinct set
    // of coefficients and shared by the cells that have it (a graded layer has few). They are the
    // very values the updates would form afresh each time (P = k2Eps0 + sDelT, M = k2Eps0 - sDelT
    // per axis), so sharing them changes no result, and a cell reads them from cache instead of
    // carrying 96 more bytes through memory.
    struct Quotients {
        double decayX, decayY, decayZ;  // M / P
        double curlX, curlY, curlZ;     // delT2Eps0 / P
        double toEX, toEY, toEZ;        // 1 / (P * eps)
        double toHX, toHY, toHZ;        // 1 / (P * MU0)
    };
    const Quotients* quotients;

    PMLCell(double Sx, double Sy, double Sz, double Kx, double Ky, double Kz, double epsr);

    void updateE() override;
    void updateH() override;
};

// Its grouped sweep is compiled once, in PMLCell.cpp, where the updates can be inlined.
extern template struct CellSweep<PMLCell>;
