#pragma once

#include <cstddef>

#include "driver/RunWorlds.hpp"
#include "snapshots/SnapshotRequest.hpp"
#include "world/World3D.hpp"

// The memory a run will hold in its time loop, part by part, in bytes, estimated before its
// arrays are made: from each world's census of its planes (the cells of each class, the PML cells
// at each x, the Lorentz cells' poles), its probes, the snapshot request and whether checkpoints
// are saved, and the layout of each class's array form.
struct RunMemory {
    // The six field arrays of each world over the planes this process holds and a ghost plane on
    // either side, each plane with a ghost row and column on every side.
    double fields = 0.0;
    double pmlState = 0.0, lorentzState = 0.0;  // the PML and Lorentz array forms
    double snapshots = 0.0;                     // the buffer the frames pass through
    double spectra = 0.0;                       // the DFT sums and the steps' buffer
    double probes = 0.0;                        // each step's records on their way to the files
    double checkpoints = 0.0;                   // what a save packs at once
    double program = 0.0;                       // the process itself: code, libraries, the worlds'
                                                // small tables

    double total() const {
        return fields + pmlState + lorentzState + snapshots + spectra + probes + checkpoints +
               program;
    }
};

// One world's fields, cell state and probe buffers, as its array plan will hold them (the other
// parts 0), and the buffers a checkpoint's save of it takes.
RunMemory worldMemory(const World3D& world);
std::size_t checkpointBytes(const World3D& world);

// The whole run's: the three worlds, the snapshot request, the spectra's bytes, and checkpoints
// when the run saves (or resumes from) them.
RunMemory runMemory(const RunWorlds& worlds, const SnapshotRequest& snapshots, bool checkpoints,
                    std::size_t spectraBytes = 0);

// The most memory this process can come to hold in all, in bytes (infinite where nothing is known
// of it): the least of what the system, the process's control group and its address-space limit
// leave it.
double availableMemory();

// Prints one line on standard error with the run's memory and the memory available; a run that
// needs more than is available ends with one message. Split among ranks, every rank calls it: each
// is held to its own need, and rank 0 prints the figures of the rank that needs the most.
void checkRunMemory(const RunWorlds& worlds, const SnapshotRequest& snapshots, bool checkpoints,
                    std::size_t spectraBytes = 0);
