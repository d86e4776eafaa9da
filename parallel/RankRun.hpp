#pragma once

// The MPI side of a run (built with TAVREL_MPI only).

#include <memory>

#include "engine/SlabPeers.hpp"

// Starts MPI when a launcher (mpirun, srun) started the process (threads: the master thread alone
// calls it); otherwise the process runs alone, without MPI. Every rank but 0 sends its standard
// output and error to /dev/null, so that what the user sees is rank 0's alone: the same bytes as
// one process's.
void startRanks(int& argc, char**& argv);
// Ends MPI after a run that got to its end on every rank; returns status, the process's status.
int finishRanks(int status);

// A fatal message on a run of several ranks (startRanks has fatal call it): rank 0 prints it, and its hint (when not empty) as a
// line on standard error, and ends every rank with status 1.
// Another rank stays silent a while, as rank 0 finds the same fault in the input every rank reads;
// if rank 0 has not ended the run by then, the fault was this rank's own and it prints the message.
[[noreturn]] void endRanksWithMessage(const char* message, const char* hint);

// The other ranks of the antenna world's slabs.
std::unique_ptr<SlabPeers> makeSlabPeers();
