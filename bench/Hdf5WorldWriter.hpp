#pragma once

// Writes an N x N x N object map world (steps, source, map with a 2-cell PML shell, one probe) as a
// v7.3 MAT-file in MATLAB's layout, directly through the HDF5 library: libmatio's writer needs
// hours for a million elements. Returns 0 on success.
int writeHdf5World(const char* path, int n);
