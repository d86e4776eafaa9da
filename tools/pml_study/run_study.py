#!/usr/bin/python3
"""Finds the PML grading with the least reflection for tavrel's cell design, by measurement.

    /usr/bin/python3 tools/pml_study/run_study.py search --thickness 20 [--out DIR]
    /usr/bin/python3 tools/pml_study/run_study.py report [--out DIR]

search: each candidate grading (order, peak conductivity, K profile, sample point in the cell)
lays a layer of PMLCells on a line of cells run with the program's own updates
(tavrel_tools.fdtd1d); the reflected pulse is the field at a probe minus that of a reference line
without the layer. The figure of merit is the largest reflection amplitude |R(f)| over the bands
of two pulses: a modulated Gaussian centred at 20 cells per wavelength (band down to 10 cells per
wavelength) and a plain Gaussian (band from zero frequency to about 100 cells per wavelength).
A grid search, then Nelder-Mead from its best point; writes DIR/search-N.json.

report: measures the textbook grading and the builder's default for several thicknesses and
pulses; writes DIR/report.json and DIR/pml-reflection.png.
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
PULSES = {"modulated, 20 cells/wavelength": lambda: pml_measure.reference_pulse(20.0),
          "plain Gaussian": lambda: pml_measure.GaussianPulse()}


def evaluate(gradings, thickness, pulse, side="low", kind="flux", chunk=200):
    """(peak ratio, largest |R(f)| over the band) per grading."""
    peaks, worst = [], []
    for start in range(0, len(gradings), chunk):
        profiles = [g.profile(thickness, side, DELTA) for g in gradings[start:start + chunk]]
        p, freqs, R, incident = pml_measure.measure(profiles, side=side, kind=kind, pulse=pulse)
        band = pml_measure.band(freqs, incident)
        peaks.append(p)
        worst.append(R[:, band].max(axis=1))
    return np.concatenate(peaks), np.concatenate(worst)


def merit(gradings, thickness):
    """The figure of merit: the worst |R(f)| over both pulses' bands."""
    return np.max([evaluate(gradings, thickness, make())[1] for make in PULSES.values()], axis=0)


def make(m, f, k, o):
    return pml.Grading(order=m, sigma_factor=f, kappa_max=k, offset_low=o, offset_high=o)


def search(thickness):
    combos = list(itertools.product([2, 3, 4, 5], np.geomspace(0.05, 1.0, 10),
                                    [1.0, 1.5, 2.0, 3.0, 5.0], [0.0, 0.5]))
    gradings = [make(*c) for c in combos]
    costs = merit(gradings, thickness)
    best = int(np.argmin(costs))
    start = combos[best]

    def cost(v):
        m, logf, k, o = v
        if not (1.0 <= m <= 8 and 1.0 <= k <= 20 and 0.0 <= o <= 1.0):
            return 1.0
        return float(merit([make(m, np.exp(logf), k, o)], thickness)[0])

    result = minimize(cost, [start[0], np.log(start[1]), start[2], start[3]],
                      method="Nelder-Mead", options={"xatol": 1e-3, "fatol": 1e-6,
                                                     "maxiter": 250})
    m, logf, k, o = result.x
    top = np.argsort(costs)[:10]
    return {"thickness": thickness, "grid_best": [list(map(float, combos[i])) + [float(costs[i])]
                                                  for i in top],
            "refined": make(m, np.exp(logf), k, o).describe(), "refined_merit": float(result.fun)}


def report(out):
    thicknesses = [5, 10, 20, 30, 40]
    pulses = dict(PULSES)
    for cpw in (10.0, 50.0, 200.0):
        pulses["modulated, %g cells/wavelength" % cpw] = (lambda c=cpw: pml_measure.reference_pulse(c))
    rows = []
    for name, grading in (("textbook", pml.TEXTBOOK), ("default", pml.DEFAULT)):
        for n in thicknesses:
            g = [grading]
            row = {"grading": name, "thickness": n}
            for label, pulse in pulses.items():
                peak, worst = evaluate(g, n, pulse())
                row[label] = {"peak": float(peak[0]), "worst": float(worst[0])}
            # Both sides and both ways the axes enter the updates give the same reflection.
            checks = []
            for side, kind in itertools.product(("low", "high"), ("flux", "field")):
                checks.append(float(evaluate(g, n, pulses["plain Gaussian"](), side, kind)[1][0]))
            row["sides_and_kinds"] = checks
            rows.append(row)
            print(row, file=sys.stderr)
    with open(os.path.join(out, "report.json"), "w") as f:
        json.dump(rows, f, indent=1)
    plot(out, rows)


def plot(out, rows):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    n = 20
    fig, ax = plt.subplots(figsize=(8, 4.5))
    for name, style in (("textbook", "k--"), ("default", "C0-")):
        g = pml.DEFAULT if name == "default" else pml.TEXTBOOK
        for make_pulse in PULSES.values():
            p = make_pulse()
            peak, freqs, R, incident = pml_measure.measure([g.profile(n, "low", DELTA)], pulse=p)
            band = pml_measure.band(freqs, incident, 0.01)
            cells = pml_measure.C0 / np.maximum(freqs[band], 1e-30) / DELTA
            ax.loglog(cells, R[0, band], style, lw=1)
        ax.plot([], [], style, label="%s grading, %d cells" % (name, n))
    ax.set_xlabel("cells per wavelength")
    ax.set_ylabel("|R|")
    ax.set_xlim(8, 2000)
    ax.grid(alpha=0.3, which="both")
    ax.legend()
    ax.set_title("PML reflection at normal incidence (tavrel's cell updates)")
    fig.tight_layout()
    fig.savefig(os.path.join(out, "pml-reflection.png"), dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("command", choices=("search", "report"))
    parser.add_argument("--thickness", type=int, default=20)
    parser.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "results"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    started = time.time()
    if args.command == "search":
        result = search(args.thickness)
        result["seconds"] = time.time() - started
        print(json.dumps(result), file=sys.stderr)
        with open(os.path.join(args.out, "search-%d.json" % args.thickness), "w") as f:
            json.dump(result, f, indent=1)
    else:
        report(args.out)


if __name__ == "__main__":
    main()
