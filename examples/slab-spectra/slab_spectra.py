#!/usr/bin/python3
"""A dielectric slab's reflection and transmission from flux planes, against the Airy curves.

    /usr/bin/python3 slab_spectra.py [--run-dir DIR] [--out-dir DIR]

Writes slab.mat (a TE plane wave onto the slab, in the layer world) and reference.mat (the same
grid in vacuum), each with two flux planes: "reflection" between the source row and the slab and
"transmission" below it. Runs tavrel on both in DIR (default: run/ beside this script), takes R
and T from the two runs' spectra.h5 (tavrel_tools.spectra: T the ratio of the fluxes, R the flow
of the run's fields less the reference's) and draws slab-spectra.png against the analytic curves
of the slab as the object map holds it. slab-spectra.json keeps the largest deviation over the
band.
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The toolkit in a source tree (tools/) or installed (PREFIX/lib/tavrel/python).
for _tools in (os.path.join(HERE, "..", "..", "tools"),
               os.path.join(HERE, "..", "..", "..", "..", "lib", "tavrel", "python")):
    if os.path.isdir(os.path.join(_tools, "tavrel_tools")):
        sys.path.insert(0, _tools)
        break

import numpy as np  # noqa: E402

from tavrel_tools import Dielectric, ModulatedGaussian, analytic, rt  # noqa: E402
from tavrel_tools.layouts import plane_wave  # noqa: E402
from tavrel_tools.running import run_case  # noqa: E402
from tavrel_tools.spectra import read_spectra  # noqa: E402
from tavrel_tools.spectra_plots import flux_plot, reflection_transmission  # noqa: E402

EPSR = 4.0  # n = 2
THICKNESS = 200e-9  # 20 cells: fringes every c / (2 n d) = 375 THz
DELTA = 10e-9
STEPS = 2000
PML = 80  # cells: the sums take in the whole run, the PML's echoes too (see README.md)
GAP = 20  # cells between the slab and each flux plane
FREQUENCIES = np.linspace(100e12, 700e12, 61)
BAND = 0.1  # the band: where the incident flux is above this fraction of its peak


def cases():
    """The slab and its reference, each with the two flux planes at the probes' cells."""
    pair = plane_wave([(Dielectric(EPSR), THICKNESS)], delta=DELTA, steps=STEPS,
                      source=ModulatedGaussian(f0=400e12, bandwidth=500e12), clearance=GAP,
                      pml=PML, nz=150 + 2 * PML)
    cells = dict(pair[0].build().probe_cells["layer"])
    for case in pair:
        case.flux("layer", "z", cells["above"][2], FREQUENCIES, name="reflection")
        case.flux("layer", "z", cells["below"][2], FREQUENCIES, name="transmission")
    return pair


def airy(case_path, freqs):
    """R and T of the slab's cells in the layer's centre column (each cell dz thick), in
    vacuum."""
    column = rt.layer_column(case_path)
    eps = np.array([float(np.ravel(c["epsr"])[0]) for c in column if "epsr" in c.dtype.names])
    cells = int(np.count_nonzero(eps == EPSR))
    _, _, R, T = analytic.stack(freqs, [(np.full(freqs.shape, EPSR, dtype=complex),
                                         cells * DELTA)], 1.0, 1.0)
    return R, T, cells


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--run-dir", default=os.path.join(HERE, "run"))
    parser.add_argument("--out-dir", default=HERE, help="where the MAT-files and pictures go")
    args = parser.parse_args()
    paths = {name: os.path.join(args.out_dir, name + ".mat") for name in ("slab", "reference")}
    for case, path in zip(cases(), paths.values()):
        case.save(path, compress=True)
    for name, path in paths.items():
        run_case(path, os.path.join(args.run_dir, name))

    run, reference = (read_spectra(os.path.join(args.run_dir, name, "spectra.h5"))
                      for name in paths)
    result = reflection_transmission(run, reference, "transmission", "reflection")
    R, T, cells = airy(paths["slab"], result["freqs"])
    incident = np.abs(reference["transmission"].flux)
    band = incident >= BAND * incident.max()
    shown = {key: values[band] for key, values in result.items()}
    flux_plot(shown, os.path.join(args.out_dir, "slab-spectra.png"),
              overlay={"R": R[band], "T": T[band]},
              title="Dielectric slab, epsr %g, %d nm thick: R and T from two runs' flux planes"
              % (EPSR, cells * DELTA * 1e9))
    figures = {"max_abs_error_R": float(np.abs(result["R"] - R)[band].max()),
               "max_abs_error_T": float(np.abs(result["T"] - T)[band].max()),
               "max_abs_error_R_plus_T": float(np.abs(result["R"] + result["T"] - 1)[band].max()),
               "band_THz": [float(result["freqs"][band].min() / 1e12),
                            float(result["freqs"][band].max() / 1e12)]}
    with open(os.path.join(args.out_dir, "slab-spectra.json"), "w") as f:
        json.dump(figures, f, indent=1)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
