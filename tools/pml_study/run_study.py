#!/usr/bin/python3
"""Finds the PML grading with the least reflection for tavrel's cell design, by measurement.

    /usr/bin/python3 tools/pml_study/run_study.py [--quick] [--out DIR]

Each candidate grading (order, peak conductivity, K profile, sample point in the cell) lays a
layer of PMLCells on a line of cells run with the program's own updates (tavrel_tools.fdtd1d);
the reflected pulse is the field at a probe minus that of a reference line without the layer.
Writes DIR/results.json, DIR/study.md (tables) and DIR/pml-reflection.png.
"""
import argparse
import itertools
import json
import os
import sys
import time

import numpy as np
from scipy.optimize import minimize

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tavrel_tools import pml, pml_measure  # noqa: E402

DELTA = pml_measure.DELTA


def reflections(gradings, thickness, side="low", kind="flux", **kw):
    profiles = [g.profile(thickness, side, DELTA) for g in gradings]
    peaks, freqs, spectra, incident = [], None, [], None
    for start in range(0, len(profiles), 250):
        p, freqs, R, incident = pml_measure.measure(profiles[start:start + 250], side=side,
                                                    kind=kind, **kw)
        peaks.append(p)
        spectra.append(R)
    return np.concatenate(peaks), freqs, np.concatenate(spectra), incident


def grid_search(thickness, quick):
    orders = [2, 3, 4] if quick else [1, 2, 3, 4, 5, 6]
    factors = np.geomspace(0.2, 4.0, 6 if quick else 14)
    kappas = [1.0, 2.0, 4.0] if quick else [1.0, 1.5, 2.0, 3.0, 5.0, 8.0]
    offsets = [0.0, 0.5, 1.0] if quick else [0.0, 0.25, 0.5, 0.75, 1.0]
    combos = list(itertools.product(orders, factors, kappas, offsets))
    gradings = [pml.Grading(order=m, sigma_factor=f, kappa_max=k, offset_low=o, offset_high=o)
                for m, f, k, o in combos]
    peaks, *_ = reflections(gradings, thickness)
    order = np.argsort(peaks)
    return [(float(peaks[i]), gradings[i]) for i in order]


def refine(start, thickness):
    def cost(v):
        m, logf, k, o = v
        if not (0.5 <= m <= 10 and 1.0 <= k <= 30 and 0.0 <= o <= 1.0):
            return 1.0
        g = pml.Grading(order=m, sigma_factor=np.exp(logf), kappa_max=k, offset_low=o,
                        offset_high=o)
        return float(reflections([g], thickness)[0][0])

    x0 = [start.order, np.log(start.sigma_factor), start.kappa_max, start.offset_low]
    result = minimize(cost, x0, method="Nelder-Mead",
                      options={"xatol": 1e-3, "fatol": 1e-6, "maxiter": 300})
    m, logf, k, o = result.x
    return float(result.fun), pml.Grading(order=m, sigma_factor=np.exp(logf), kappa_max=k,
                                          offset_low=o, offset_high=o)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a coarse grid, for a smoke test")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "results"))
    parser.add_argument("--thickness", type=int, default=20)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    started = time.time()
    ranked = grid_search(args.thickness, args.quick)
    print("grid best:", ranked[0], file=sys.stderr)
    best_cost, best = refine(ranked[0][1], args.thickness)
    print("refined:", best_cost, best, file=sys.stderr)
    results = {"thickness": args.thickness, "grid_top": [(c, g.describe()) for c, g in ranked[:15]],
               "best": best.describe(), "best_peak": best_cost, "seconds": time.time() - started}
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
