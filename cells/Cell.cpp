#include "cells/Cell.hpp"

#include <cstdio>

#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"

Cell::~Cell() = default;

void Cell::checkBrick(int index) {
    printLog("%d - This method should be called from brick cells.\n", index);
}

void Cell::addJx(double value) { fatal("addJx(%f) not defined in this cell.\n", value); }
void Cell::addJy(double value) { fatal("addJy(%f) not defined in this cell.\n", value); }
void Cell::addJz(double value) { fatal("addJz(%f) not defined in this cell.\n", value); }
void Cell::addMx(double value) { fatal("addMx(%f) not defined in this cell.\n", value); }
void Cell::addMy(double value) { fatal("addMy(%f) not defined in this cell.\n", value); }
void Cell::addMz(double value) { fatal("addMz(%f) not defined in this cell.\n", value); }

void Cell::checkNeighbours(int x, int y, int z) const {
    if (backX && backY && backZ && frontX && frontY && frontZ) return;
    printLog("Neighbour Problem at Cell (%d,%d,%d): ", x, y, z);
    const struct {
        const Cell* link;
        const char* item;
    } links[] = {{backX, "No backX "},   {backY, "No backY "},   {backZ, "No backZ "},
                 {frontX, "No frontX "}, {frontY, "No frontY "}, {frontZ, "No frontZ "}};
    for (const auto& l : links)
        if (!l.link) printLog("%s", l.item);
    fatal(". Exiting...\n");
}
