#pragma once

#include "cells/Cell.hpp"

// The y wall of a two-dimensional world. A TE brick holds the Ex, Ez, Hy of the cell above it at
// zero, so the TE field lives in Ey, Hx, Hz; a TM brick holds the Ey, Hx, Hz of the cell below it
// at zero, so the TM field lives in Ex, Ez, Hy.
class TEMBrick final : public Cell {
public:
    bool isTE;

    // type must be exactly "TE" or "TM"; anything else ends the run.
    explicit TEMBrick(const char* type);

    // Exactly one of backY, frontY must be set; the x and z links are not looked at.
    void checkBrick(int index) override;
    // Reads nothing; writes only the linked neighbour's components.
    void updateE() override;
    void updateH() override;

private:
    void applyWall();
};
