#pragma once

#include <vector>

#include "spectra/SpectraWriter.hpp"

inline constexpr const char* kSpectraIndexName = "spectra.xdmf";

// Writes "spectra.xdmf" (XDMF 3), through which visualisation programs show the magnitudes of the
// fields requests in spectra.h5: per request a temporal collection whose time values are the
// frequency numbers 0 .. F-1 (the frequency in Hz is on each grid as the field "frequency"), per
// frequency a spatial collection of one 3DCoRectMesh grid per component, at the component's Yee
// position, its values read as raw doubles at their offset in spectra.h5. Made as
// "spectra.xdmf.new" and renamed; a failure ends the run: "Error writing spectrum file
// spectra.xdmf: REASON."
void writeSpectraIndex(const std::vector<SpectrumRequest>& requests, const SnapshotWorlds& worlds,
                       const std::vector<DftPatch>& patches, const SpectraOffsets& offsets);
