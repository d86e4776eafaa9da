#pragma once

struct RunOptions;

// Builds the layer, wire and antenna worlds from the case's MAT-file, aligns them and runs the
// coupled time loop, one step per source sample; with the options, from a checkpoint on and
// writing checkpoints. Every failure ends the process with status 1.
void runSimulation(const RunOptions& options);
