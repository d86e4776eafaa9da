#pragma once

#include <string>

#include "cells/Curl.hpp"
#include "cells/GridSteps.hpp"

// One Yee cell of a world: its six field components and non-owning links to its six neighbours
// (grid cells or boundary bricks). The class of the object decides how the fields advance.
//
// Yee placement of the cell at (i, j, k), in grid steps: Ex (i+1/2, j, k), Ey (i, j+1/2, k),
// Ez (i, j, k+1/2), Hx (i, j+1/2, k+1/2), Hy (i+1/2, j, k+1/2), Hz (i+1/2, j+1/2, k).
class Cell {
public:
    double Ex = 0.0, Ey = 0.0, Ez = 0.0;  // V/m
    double Hx = 0.0, Hy = 0.0, Hz = 0.0;  // A/m
    Cell* backX = nullptr;
    Cell* backY = nullptr;
    Cell* backZ = nullptr;
    Cell* frontX = nullptr;
    Cell* frontY = nullptr;
    Cell* frontZ = nullptr;

    Cell() = default;
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;

    virtual ~Cell();

    // Validates a brick's links; index is its position in its world's brick list. Material cells
    // only print a notice and return.
    virtual void checkBrick(int index);

    // TF/SF current injections, called before the matching half-step. Reads: value. Writes: this
    // cell's own state only. A class that does not take a component ends the run.
    virtual void addJx(double value);
    virtual void addJy(double value);
    virtual void addJz(double value);
    virtual void addMx(double value);
    virtual void addMy(double value);
    virtual void addMz(double value);

    // E sweep: reads this cell's E and H and the back neighbours' H; writes only this cell (a
    // brick writes only its one neighbour's components). updateH is the mirror image with the front
    // neighbours' E.
    virtual void updateE() = 0;
    virtual void updateH() = 0;

    // Ends the run with one line naming every missing link unless all six are set.
    void checkNeighbours(int x, int y, int z) const;

protected:
    // Curl of H at this cell's E nodes, from its own H and the back neighbours' H. Each difference
    // is formed first and then divided by its step; the second quotient is subtracted from the
    // first:  x: (Hz - backY.Hz) / dY - (Hy - backZ.Hy) / dZ
    //         y: (Hx - backZ.Hx) / dZ - (Hz - backX.Hz) / dX
    //         z: (Hy - backX.Hy) / dX - (Hx - backY.Hx) / dY
    Curl curlH() const {
        return curlOfDifferences(Hz - backY->Hz, Hx - backZ->Hx, Hy - backX->Hy, Hy - backZ->Hy,
                                 Hz - backX->Hz, Hx - backY->Hx, gDelY, gDelZ, gDelX, gDelZ, gDelX,
                                 gDelY);
    }

    // Minus the curl of E at this cell's H nodes, from its own E and the front neighbours' E:
    //         x: (frontZ.Ey - Ey) / dZ - (frontY.Ez - Ez) / dY
    //         y: (frontX.Ez - Ez) / dX - (frontZ.Ex - Ex) / dZ
    //         z: (frontY.Ex - Ex) / dY - (frontX.Ey - Ey) / dX
    Curl curlE() const {
        return curlOfDifferences(frontZ->Ey - Ey, frontX->Ez - Ez, frontY->Ex - Ex, frontY->Ez - Ez,
                                 frontZ->Ex - Ex, frontX->Ey - Ey, gDelZ, gDelX, gDelY, gDelY,
                                 gDelZ, gDelX);
    }
};

// Says where a cell that refused a TF/SF injection lies and how to mend the case, for the line on
// standard error after the refusal's message: call names the injection ("addJy"). Empty when the
// cell is not one it knows. Set by the code that holds the worlds; none, the message comes alone.
using RefusalHint = std::string (*)(const Cell& cell, const char* call);
void setRefusalHint(RefusalHint hint);
