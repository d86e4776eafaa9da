#pragma once

// Builds the layer, wire and antenna worlds from the MAT-file at path, aligns them and runs the
// coupled time loop, one step per source sample. Every failure ends the process with status 1.
void runSimulation(const char* path);
