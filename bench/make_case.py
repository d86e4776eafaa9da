#!/usr/bin/python3
"""Writes a benchmark case: a coupled run whose 3-D antenna world is N x N x N cells with a 10-cell
PML on every side, a dielectric block and a Lorentz block inside, fed by small 2-D worlds.

    /usr/bin/python3 make_case.py N STEPS output.mat [--vacuum] [--compact] [--snapshots EVERY]
        [--probes P] [--spectra]

--vacuum leaves out the dielectric and Lorentz blocks (the peers' vacuum-box workload). The file is
level 5, uncompressed, every map element by element (the form the benchmarks were measured on);
--compact writes it compressed with every map in the compact form (M_materials and M_index), by
the toolkit's writer from maps laid out as whole arrays, which a 400^3 world needs;
--snapshots asks for Ez of the antenna's plane z = N/2 (N x N cells) every EVERY steps;
--spectra asks for the DFT of Ex, Ey and Ez over the antenna's plane z = N/2 at 20 frequencies and
the flux through its plane z = N/2 + 10 at 40 (5 to 15 GHz, the source's band);
--probes puts P probes in each world, along x on its middle row (one in the antenna's centre
without it).
"""
import argparse
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tavrel_tools.materials import C0  # noqa: E402
from tavrel_tools.matfile import savemat  # noqa: E402  (encodes each distinct struct once)
from tavrel_tools.pml import layered_cells, object_map  # noqa: E402  (the default grading)

DX = 1.0e-3
DT = 0.98 * DX / (C0 * math.sqrt(3.0))
PML = 10


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("n", type=int)
    parser.add_argument("steps", type=int)
    parser.add_argument("output")
    parser.add_argument("--vacuum", action="store_true")
    parser.add_argument("--compact", action="store_true")
    parser.add_argument("--snapshots", type=int, default=0, metavar="EVERY")
    parser.add_argument("--probes", type=int, default=0, metavar="P")
    parser.add_argument("--spectra", action="store_true")
    args = parser.parse_args()
    n = args.n

    lorentz = {"type": "LorentzCell", "numPoles": 1.0, "plasmon": np.array([[2 * np.pi * 8e9]]),
               "oscillator": np.array([[2 * np.pi * 6e9]]), "damping": np.array([[1e9]])}
    dielectric = {"type": "DielectricECell", "epsr": 4.0}
    vacuum = {"type": "DielectricECell", "epsr": 1.0}
    lo, hi = n // 3, 2 * n // 3

    def material(x, y, z):
        if args.vacuum or not (lo <= y < hi and lo <= z < hi):
            return vacuum
        if lo <= x < n // 2:
            return dielectric
        if n // 2 <= x < hi:
            return lorentz
        return vacuum

    ia = n - 2 * PML  # antenna interior
    wire_nx = ia + 2 * PML + 8
    wire_nz = ia + 2 * PML + 8
    layer_nx = ia + 12
    layer_nz = ia + 2 * PML + 24
    t = np.arange(args.steps) * DT
    f0 = 10e9
    source = np.sin(2 * np.pi * f0 * (t - 4 / f0)) * np.exp(-(((t - 4 / f0) * f0) ** 2))

    worlds = {"objectMap2DLayer": ((layer_nx, 1, layer_nz), (0, 0, PML)),
              "objectMap2DWire": ((wire_nx, 1, wire_nz), (PML, 0, PML)),
              "objectMap3D": ((n, n, n), (PML, PML, PML))}
    if args.compact:
        maps = {name: layered_cells(shape, layers, DX, np.zeros(shape, dtype=np.uint8), [vacuum])
                for name, (shape, layers) in worlds.items()}
        if not args.vacuum:  # material() for whole arrays
            x, y, z = np.ogrid[:n, :n, :n]
            block = (lo <= y) & (y < hi) & (lo <= z) & (z < hi)
            codes = np.zeros((n, n, n), dtype=np.uint8)
            codes[block & (lo <= x) & (x < n // 2)] = 1
            codes[block & (n // 2 <= x) & (x < hi)] = 2
            maps["objectMap3D"] = layered_cells((n, n, n), (PML, PML, PML), DX, codes,
                                                [vacuum, dielectric, lorentz])
    else:
        maps = {name: object_map(shape, layers, DX, material if name == "objectMap3D" else
                                 lambda *a: vacuum) for name, (shape, layers) in worlds.items()}
    variables = {"delX": DX, "delY": DX, "delZ": DX, "delT": DT, "TE": 1.0,
                 "source": source.reshape(1, -1), **maps,
                 "objectMap3D_outputIndices": np.array([[n // 2], [n // 2], [n // 2]], dtype=float)}
    if args.probes:
        for name, ((nx, ny, nz), _) in worlds.items():
            xs = np.linspace(0, nx - 1, args.probes).astype(int)
            variables[name + "_outputIndices"] = np.array(
                [xs, np.full(args.probes, ny // 2), np.full(args.probes, nz // 2)], dtype=float)
    if args.snapshots:
        variables["snapshots"] = {"world": "antenna", "components": "Ez", "plane": "z",
                                  "index": float(n // 2), "every": float(args.snapshots)}
    if args.spectra:
        spectra = np.empty((1, 2), dtype=object)
        spectra[0, 0] = {"kind": "fields", "world": "antenna", "components": "Ex Ey Ez",
                         "plane": "z", "index": float(n // 2),
                         "frequencies": np.linspace(5e9, 15e9, 20)}
        spectra[0, 1] = {"kind": "flux", "world": "antenna", "plane": "z",
                         "index": float(n // 2 + 10), "frequencies": np.linspace(5e9, 15e9, 40)}
        variables["spectra"] = spectra
    if args.compact:
        savemat(args.output, variables, compact=True)
    else:
        savemat(args.output, variables, compress=False)  # the benchmarks were measured so


if __name__ == "__main__":
    main()
