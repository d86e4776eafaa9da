#pragma once

#include <cstdint>
#include <vector>

#include "spectra/DftAccumulator.hpp"
#include "spectra/SpectraRequest.hpp"

// Where a fields request's magnitudes lie in spectra.h5, for the index: per patch, the byte offset
// of its "_abs" dataset (frequencies one after another, little-endian doubles), 0 for flux patches.
using SpectraOffsets = std::vector<std::uint64_t>;

// Writes "spectra.h5" whole from the gathered sums (per patch, its whole box: frequency f's real
// parts at [2f·cells], imaginary at [(2f+1)·cells]) after `steps` steps: one group per request
// with its attributes, frequencies and positions; a fields request's components as complex
// values and their magnitudes; a flux plane's tangential E and H brought to the flux points and
// the flux through it. The file is made as "spectra.h5.new" and renamed when whole; any failure
// ends the run: "Cannot create spectrum file spectra.h5: REASON." or "Error writing spectrum file
// spectra.h5: REASON."
SpectraOffsets writeSpectraFile(const std::vector<SpectrumRequest>& requests,
                                const SnapshotWorlds& worlds, const std::vector<DftPatch>& patches,
                                const std::vector<const double*>& sums, std::int64_t steps);

inline constexpr const char* kSpectraFileName = "spectra.h5";
