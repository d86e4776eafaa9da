#pragma once

#include "cells/Cell.hpp"

// A perfect electric conductor wall just outside a grid. Its own fields stay 0.0; after each
// half-step it clears chosen components of the one grid cell it is linked to.
class PECBrick final : public Cell {
public:
    PECBrick();

    // Exactly one of the six links must be set.
    void checkBrick(int index) override;
    // Reads nothing; writes only the linked neighbour's components.
    void updateE() override;
    void updateH() override;

private:
    void applyWall();
};
