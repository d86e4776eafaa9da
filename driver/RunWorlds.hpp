#pragma once

#include <memory>
#include <string>

#include "driver/RunDiagnostics.hpp"
#include "engine/ArrayPlan.hpp"
#include "engine/CoupledStep.hpp"
#include "engine/SlabPeers.hpp"
#include "world/World2D.hpp"
#include "world/World3D.hpp"

// The start of a run that the program and its case check share, so that both print the same
// messages and refuse the same files.

// The run's three worlds. They live until the process ends and nothing they own is released before.
struct RunWorlds {
    World2D* layer = nullptr;
    World2D* wire = nullptr;
    World3D* antenna = nullptr;
};

// Reads the layer, the wire and the antenna from the MAT-file at path, each closed with its bricks
// and checked before the next is read, then aligns them. probeFiles says whether the worlds
// create their probe files or only make sure they could. Every failure ends the process.
RunWorlds buildAndAlignWorlds(const char* path, OutputFileMode probeFiles);

// How the time loop advances the antenna, chosen once the worlds are aligned, and the run's
// divergence warnings.
struct RunSweeps {
    // The other ranks, when the run is split among several: the antenna's plan then steps this
    // rank's slab of planes (or, refused, the run is refused with them).
    std::unique_ptr<SlabPeers> peers;
    // The antenna's time loop on arrays compiled from its cells; none when the plan cannot take
    // the world or a diagnostic switch asks for the objects, which then step it.
    std::unique_ptr<ArrayPlan> antennaPlan;
    // The plane worlds' plans, when the plan takes them and the world each feeds runs on a plan
    // (whose corrections then read the plan's arrays); and, with all three, the step of the three
    // in one parallel region.
    std::unique_ptr<ArrayPlan> layerPlan, wirePlan;
    std::unique_ptr<CoupledStep> coupledStep;
    RunDiagnostics diagnostics;
    // The array plan cannot take the antenna, split among ranks, or because a TF/SF correction
    // reaches a cell which takes no injection: the run ends once its time loop starts, with the
    // message its first step would give (refuseRun).
    bool refused = false;

    // How the time loop steps the antenna: in blocks of steps (coupledStep->blocks()), or one
    // step at a time; and the line on standard error that says which, and why.
    std::string schedule;
    // Chooses it (TAVREL_TIME_BLOCKING, TAVREL_BLOCK_ROWS): blocks whenever the three worlds run on
    // their plans in one process, unless spectra of the antenna, summed every step, ask for its
    // fields at every step.
    void chooseSchedule(bool antennaSpectra);

    bool fuseAntenna() const { return antennaPlan != nullptr; }
    // Gives the cell objects of every world on a plan back.
    void releaseObjects();
};

// Chooses the sweeps (TAVREL_PLAIN_SWEEPS, TAVREL_OBJECT_SWEEPS), compiles the worlds' array
// plans and prints the stability warnings on standard error. The cell objects stay.
// Split among ranks, the plan is this rank's slab (the ranks made only their slabs' cells); a
// diagnostic switch has every rank hold and step the whole world on its objects instead.
RunSweeps prepareSweeps(const RunWorlds& worlds);

// A run whose antenna the array plan refused (RunSweeps::refused): ends with the message of the
// first step's refused TF/SF correction, as the cell objects' run gives it. Split among ranks, it
// ends anyway, with one line saying why the world cannot be split; alone, it returns when no step
// reaches the cell (an empty source), and the cell objects step the antenna.
// antennaPlan, when the antenna's cells were made in chunks, says which class each of them has.
void refuseRun(const RunWorlds& worlds, SlabPeers* peers, const ArrayPlan* antennaPlan);
