#!/usr/bin/python3
"""Reads the probe files of a run of basic.mat and prints each probe's strongest field values;
with --plot FILE.png it also draws Ey of every probe over time.

    /usr/bin/python3 read_probes.py RUN_FOLDER [--plot probes.png]
"""
import argparse
import os

import numpy as np

COMPONENTS = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")
# Probe counts of basic.mat, in probe order (see make_case.py).
PROBES = {"layer.out": 1, "wire.out": 2, "antenna.out": 2}


def read_out(path, probes):
    """A .out file as an array of shape (steps, probes, 6): record r is probe r % P after step r // P + 1."""
    data = np.fromfile(path, dtype="<f8")
    return data.reshape(-1, probes, 6)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--plot")
    args = parser.parse_args()
    series = {}
    for name, probes in PROBES.items():
        fields = read_out(os.path.join(args.folder, name), probes)
        series[name] = fields
        for p in range(probes):
            peaks = ", ".join("%s %.3g" % (c, np.abs(fields[:, p, k]).max()) for k, c in enumerate(COMPONENTS))
            print("%s probe %d (%d steps): max |%s|" % (name, p, fields.shape[0], peaks))
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(8, 4))
        for name, fields in series.items():
            for p in range(fields.shape[1]):
                ax.plot(fields[:, p, 1], label="%s probe %d" % (name, p))
        ax.set_xlabel("time step")
        ax.set_ylabel("Ey (V/m)")
        ax.legend()
        fig.tight_layout()
        fig.savefig(args.plot, dpi=100)


if __name__ == "__main__":
    main()
