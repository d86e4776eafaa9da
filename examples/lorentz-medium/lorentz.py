#!/usr/bin/python3
"""A plane wave on a slab of a Lorentz medium: reflection and transmission against its analytic
permittivity.

    /usr/bin/python3 lorentz.py [--run-dir DIR] [--out-dir DIR]

One pole: resonance 400 THz, plasma frequency 300 THz, damping 40 THz (all as angular frequencies
2 pi f in the MAT-file), in a slab 200 nm thick. Writes lorentz.mat and reference.mat, runs
tavrel on both in DIR (default: run/ beside this script) and draws lorentz.png: the measured
reflectance and transmittance against those of the stack computed from
epsr(w) = 1 + wp^2 / (w0^2 - w^2 + j w gamma), with the permittivity drawn beneath.
lorentz.json keeps the largest differences over the band.
"""
import argparse
import json
import math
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

from tavrel_tools import Lorentz, ModulatedGaussian, rt  # noqa: E402
from tavrel_tools.layouts import plane_wave  # noqa: E402
from tavrel_tools.running import run_case  # noqa: E402

TWO_PI = 2 * math.pi
POLE = Lorentz(plasma=[TWO_PI * 300e12], resonance=[TWO_PI * 400e12], damping=[TWO_PI * 40e12])
THICKNESS = 200e-9


def draw(result, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    b = rt.band(result)
    f = result["freqs"][b]
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 6.5), sharex=True,
                                      gridspec_kw={"height_ratios": [3, 2]})
    top.plot(f / 1e12, result["R_theory"][b], "k-", lw=1, label="R, analytic")
    top.plot(f / 1e12, result["R"][b], "C0o", ms=3, label="R, tavrel")
    top.plot(f / 1e12, result["T_theory"][b], "k--", lw=1, label="T, analytic")
    top.plot(f / 1e12, result["T"][b], "C3s", ms=3, label="T, tavrel")
    top.set_ylabel("power fraction")
    top.set_ylim(-0.02, 1.05)
    top.grid(alpha=0.3)
    top.legend(fontsize="small")
    top.set_title("Lorentz slab, %g nm: w0/2pi = 400 THz, wp/2pi = 300 THz, gamma/2pi = 40 THz"
                  % (THICKNESS * 1e9), fontsize="medium")
    eps = POLE.permittivity(TWO_PI * f)
    bottom.plot(f / 1e12, eps.real, "C1-", label="Re epsr")
    bottom.plot(f / 1e12, -eps.imag, "C4-", label="-Im epsr (loss)")
    bottom.axhline(0, color="k", lw=0.5)
    bottom.set_xlabel("frequency (THz)")
    bottom.set_ylabel("epsr (exp(jwt))")
    bottom.grid(alpha=0.3)
    bottom.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--run-dir", default=os.path.join(HERE, "run"))
    parser.add_argument("--out-dir", default=HERE, help="where the MAT-files and pictures go")
    args = parser.parse_args()
    case, reference = plane_wave([(POLE, THICKNESS)], delta=5e-9, steps=6000,
                                 source=ModulatedGaussian(f0=400e12, bandwidth=500e12))
    paths = {name: os.path.join(args.out_dir, name + ".mat") for name in ("lorentz", "reference")}
    case.save(paths["lorentz"], compress=True)
    reference.save(paths["reference"], compress=True)
    for name, path in paths.items():
        run_case(path, os.path.join(args.run_dir, name))
    result = rt.measure(os.path.join(args.run_dir, "lorentz"),
                        os.path.join(args.run_dir, "reference"), paths["lorentz"],
                        reference_case=paths["reference"])
    draw(result, os.path.join(args.out_dir, "lorentz.png"))
    b = rt.band(result)
    figures = {"max_abs_error_R": float(np.abs(result["R"][b] - result["R_theory"][b]).max()),
               "max_abs_error_T": float(np.abs(result["T"][b] - result["T_theory"][b]).max()),
               "band_THz": [float(result["freqs"][b].min() / 1e12),
                            float(result["freqs"][b].max() / 1e12)]}
    with open(os.path.join(args.out_dir, "lorentz.json"), "w") as f:
        json.dump(figures, f, indent=1)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
