/*
 * Base behaviour for cells: an add method that a class leaves alone ends the run through refuse,
 * and checkNeighbours ends it when a link is null.
 */
#include "cells/Cell.hpp"

#include <cstdio>

#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"

Cell::~Cell() = default;

void Cell::checkBrick(int index) {
    printLog("%d - This method should be called from brick cells.\n", index);
}

namespace {

// One hint for the whole process; while it is null, refuse passes an empty string.
RefusalHint gRefusalHint = nullptr;

[[noreturn]] void refuse(const Cell& cell, const char* call, double value) {
    fatalWithHint(gRefusalHint ? gRefusalHint(cell, call) : std::string(),
                  "%s(%f) not defined in this cell.\n", call, value);
}

}  // namespace

void setRefusalHint(RefusalHint hint) { gRefusalHint = hint; }

void Cell::addJx(double value) { refuse(*this, "addJx", value); }
void Cell::addJy(double value) { refuse(*this, "addJy", value); }
void Cell::addJz(double value) { refuse(*this, "addJz", value); }
void Cell::addMx(double value) { refuse(*this, "addMx", value); }
void Cell::addMy(double value) { refuse(*this, "addMy", value); }
void Cell::addMz(double value) { refuse(*this, "addMz", value); }

void Cell::checkNeighbours(int x, int y, int z) const {
    // A single null link is enough to go on to the report.
    if (backX && backY && backZ && frontX && frontY && frontZ) return;
    printLog("Neighbour Problem at Cell (%d,%d,%d): ", x, y, z);
    const struct {
        const Cell* link;
        const char* item;
    } links[] = {{backX, "No backX "},   {backY, "No backY "},   {backZ, "No backZ "},
                 {frontX, "No frontX "}, {frontY, "No frontY "}, {frontZ, "No frontZ "}};
    // Names each null link before fatal, which does not return: with backY and frontZ null the
    // list reads "No backY No frontZ ".
    for (const auto& l : links)
        if (!l.link) printLog("%s", l.item);
    fatal(". Exiting...\n");
}
