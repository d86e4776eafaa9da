/*
 * Holds one wall of a two-dimensional world at zero: both half steps, of E and of H alike, write
 * the same three zeros into the linked neighbour, the front one for TE and the back one for TM.
 */
#include "cells/TEMBrick.hpp"

#include <cstring>

#include "common/Fatal.hpp"

static bool parseType(const char* type) {
    if (std::strcmp(type, "TE") == 0) return true;
    if (std::strcmp(type, "TM") == 0) return false;
    fatal("TEMBrick does not understand type %s. Exiting...\n", type);
}

TEMBrick::TEMBrick(const char* type) : isTE(parseType(type)) {
    Ex = Ey = Ez = 0.0;
    Hx = Hy = Hz = 0.0;
}

void TEMBrick::applyWall() {
    if (isTE) {
        if (frontY) frontY->Ez = frontY->Ex = frontY->Hy = 0.0;
    } else {
        if (backY) backY->Hx = backY->Hz = backY->Ey = 0.0;
    }
}

void TEMBrick::updateE() { applyWall(); }
void TEMBrick::updateH() { applyWall(); }

void TEMBrick::checkBrick(int index) {
    // Two links (2) are refused just as none (0) is.
    const int links = (backY != nullptr) + (frontY != nullptr);
    if (links == 1) return;
    if (isTE) fatal("Neighbour Problem at TEBrick (%d). Exiting...\n", index);
    fatal("Neighbour Problem at TMBrick (%d). Exiting...\n", index);
}
