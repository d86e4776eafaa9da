#include "cells/PECBrick.hpp"

#include "common/Fatal.hpp"

PECBrick::PECBrick() {
    Ex = Ey = Ez = 0.0;
    Hx = Hy = Hz = 0.0;
}

static void clearAll(Cell* c) {
    c->Ex = c->Ey = c->Ez = 0.0;
    c->Hx = c->Hy = c->Hz = 0.0;
}

// A brick on the low side (neighbour in front) clears the two tangential E components and the
// normal H component of its neighbour; a brick on the high side (neighbour behind) clears all six.
void PECBrick::applyWall() {
    if (frontX) frontX->Ez = frontX->Ey = frontX->Hx = 0.0;
    if (frontY) frontY->Ez = frontY->Ex = frontY->Hy = 0.0;
    if (frontZ) frontZ->Ex = frontZ->Ey = frontZ->Hz = 0.0;
    if (backX) clearAll(backX);
    if (backY) clearAll(backY);
    if (backZ) clearAll(backZ);
}

void PECBrick::updateE() { applyWall(); }
void PECBrick::updateH() { applyWall(); }

void PECBrick::checkBrick(int index) {
    const int links = (backX != nullptr) + (backY != nullptr) + (backZ != nullptr) +
                      (frontX != nullptr) + (frontY != nullptr) + (frontZ != nullptr);
    if (links != 1) fatal("Neighbour Problem at PECBrick (%d). Exiting...\n", index);
}
