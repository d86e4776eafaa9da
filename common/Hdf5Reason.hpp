#pragma once

#include <string>

// Why the HDF5 library's last call failed: the system's reason where the library passes one on
// (a full disk, a file-size limit, a missing folder), else its own innermost description.
std::string hdf5FailureReason();
