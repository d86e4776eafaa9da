#pragma once

#include "driver/RunWorlds.hpp"

// What the run's first time step would refuse, found before any step: a TF/SF correction handed
// to a cell that takes no injection (a PML cell on a box's face), which ends the run in that step
// with the cell's message. When there is one, ends the process with exactly that message and
// status 1; otherwise returns, having changed nothing. The plane worlds' cell objects must still
// exist (call it before a plan takes their state).
// Split among ranks (peers), every rank calls it: each looks at the cells it made and the first of
// the whole world is refused on every rank, as one process refuses it. antennaPlan, when the
// antenna's cells were made in chunks (no object of them is left), says which class each has.
void checkFirstStep(const RunWorlds& worlds, SlabPeers* peers = nullptr,
                    const ArrayPlan* antennaPlan = nullptr);

// Has a cell of the wire or the antenna that refuses a TF/SF injection, in the time loop or in
// checkFirstStep, follow its message with a line on standard error that names the world, the cell
// (x, y, z) and its class and says to keep the PML outside the TF/SF box.
void nameRefusingCells(const RunWorlds& worlds);
