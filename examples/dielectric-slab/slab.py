#!/usr/bin/python3
"""A plane wave on a dielectric slab: Fresnel reflection and Fabry-Perot fringes against theory.

    /usr/bin/python3 slab.py [--run-dir DIR] [--out-dir DIR]

Writes slab.mat (the slab) and reference.mat (the same grid in vacuum), runs tavrel on both in
DIR (default: run/ beside this script) and draws slab.png: the measured reflectance and
transmittance against the analytic curves of the slab as the object map holds it, and the
Fresnel reflectance of one interface. slab.json keeps the largest differences over the band.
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

from tavrel_tools import Dielectric, ModulatedGaussian, analytic, plotting, rt  # noqa: E402
from tavrel_tools.layouts import plane_wave  # noqa: E402
from tavrel_tools.running import run_case  # noqa: E402

EPSR = 4.0  # n = 2
THICKNESS = 600e-9  # 60 cells: fringes every c / (2 n d) = 125 THz


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--run-dir", default=os.path.join(HERE, "run"))
    parser.add_argument("--out-dir", default=HERE, help="where the MAT-files and pictures go")
    args = parser.parse_args()
    case, reference = plane_wave([(Dielectric(EPSR), THICKNESS)], delta=10e-9, steps=4000,
                                 source=ModulatedGaussian(f0=300e12, bandwidth=400e12))
    paths = {name: os.path.join(args.out_dir, name + ".mat") for name in ("slab", "reference")}
    case.save(paths["slab"], compress=True)
    reference.save(paths["reference"], compress=True)
    for name, path in paths.items():
        run_case(path, os.path.join(args.run_dir, name))

    result = rt.measure(os.path.join(args.run_dir, "slab"), os.path.join(args.run_dir, "reference"),
                        paths["slab"], reference_case=paths["reference"])
    # One interface's Fresnel reflectance r^2: the fringes' crests reach 4 r^2 / (1 + r^2)^2.
    fresnel = float(abs(analytic.fresnel(1.0, EPSR)) ** 2)
    plotting.reflection_transmission(
        result, os.path.join(args.out_dir, "slab.png"),
        hlines=[(fresnel, "R of one interface (Fresnel)")],
        title="Dielectric slab, epsr %g, %g nm thick, normal incidence" % (EPSR, THICKNESS * 1e9))
    b = rt.band(result)
    figures = {"max_abs_error_R": float(np.abs(result["R"][b] - result["R_theory"][b]).max()),
               "max_abs_error_T": float(np.abs(result["T"][b] - result["T_theory"][b]).max()),
               "band_THz": [float(result["freqs"][b].min() / 1e12),
                            float(result["freqs"][b].max() / 1e12)],
               "fresnel_R": fresnel}
    with open(os.path.join(args.out_dir, "slab.json"), "w") as f:
        json.dump(figures, f, indent=1)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
