#!/usr/bin/python3
"""Writes a small coupled case for the runs split among ranks: an antenna world of odd depth with
a PML on every face, a dielectric and a Lorentz block, a probe on every plane and one in the
scattered field, and a snapshot series of a plane across every slab.

    /usr/bin/python3 make_case.py output.mat --te|--tm [--nz NZ] [--steps STEPS] [--compact]
        [--spectra]
"""
import argparse
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from tavrel_tools.materials import C0  # noqa: E402
from tavrel_tools.matfile import savemat  # noqa: E402
from tavrel_tools.pml import object_map  # noqa: E402

DX = 1.0e-3
PML = 4
NX, NY = 16, 14


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    polarisation = parser.add_mutually_exclusive_group(required=True)
    polarisation.add_argument("--te", action="store_true")
    polarisation.add_argument("--tm", action="store_true")
    parser.add_argument("--nz", type=int, default=21)
    parser.add_argument("--steps", type=int, default=240)
    parser.add_argument("--courant", type=float, default=0.98,
                        help="delT over the 3-D stability limit (above 1 the fields diverge)")
    parser.add_argument("--compact", action="store_true",
                        help="the antenna's map as objectMap3D_materials and objectMap3D_index")
    parser.add_argument("--antenna-probes", type=int, default=None, metavar="P",
                        help="only the first P of the antenna's probes")
    parser.add_argument("--spectra", action="store_true",
                        help="DFT fields on a small antenna plane and flux through an antenna "
                             "and a wire plane, at three frequencies")
    parser.add_argument("--pml-cell", type=int, nargs=3, metavar=("X", "Y", "Z"),
                        help="a vacuum PMLCell there, which takes no TF/SF injection")
    args = parser.parse_args()
    nz = args.nz

    lorentz = {"type": "LorentzCell", "numPoles": 1.0, "plasmon": np.array([[2 * np.pi * 8e9]]),
               "oscillator": np.array([[2 * np.pi * 6e9]]), "damping": np.array([[1e9]])}
    dielectric = {"type": "DielectricECell", "epsr": 4.0}
    vacuum = {"type": "DielectricECell", "epsr": 1.0}

    def material(x, y, z):
        if not (5 <= y < 9 and 6 <= z < nz - 6):
            return vacuum
        if 5 <= x < 8:
            return dielectric
        if 8 <= x < 11:
            return lorentz
        return vacuum

    dt = args.courant * DX / (C0 * math.sqrt(3.0))
    t = np.arange(args.steps) * dt
    f0 = 30e9
    source = np.sin(2 * np.pi * f0 * (t - 4 / f0)) * np.exp(-(((t - 4 / f0) * f0) ** 2))
    # A probe on every plane along one line, so on both sides of every border between slabs,
    # however the ranks split the planes, and one outside the TF/SF box (scattered field only).
    probes = [(8, 7, z) for z in range(nz)] + [(PML, PML, PML)]
    if args.antenna_probes is not None:
        probes = probes[:args.antenna_probes]
    antenna = object_map((NX, NY, nz), (PML, PML, PML), DX, material)
    if args.pml_cell:
        antenna[tuple(args.pml_cell)] = {"type": "PMLCell", "Sx": 0.0, "Sy": 0.0, "Sz": 0.0,
                                         "Kx": 1.0, "Ky": 1.0, "Kz": 1.0, "epsr": 1.0}
    variables = {
        "delX": DX, "delY": DX, "delZ": DX, "delT": dt, "TE": 1.0 if args.te else -1.0,
        "source": source.reshape(1, -1),
        "objectMap2DLayer": object_map((NX - 2 * PML + 12, 1, nz + 24), (0, 0, PML), DX,
                                       lambda *a: vacuum),
        "objectMap2DWire": object_map((NX + 8, 1, nz + 8), (PML, 0, PML), DX,
                                      lambda *a: vacuum),
        "objectMap3D": antenna,
        "objectMap2DLayer_outputIndices": np.array([[4], [0], [nz // 2]], dtype=float),
        "objectMap2DWire_outputIndices": np.array([[6], [0], [nz // 2]], dtype=float),
        "objectMap3D_outputIndices": np.array(probes, dtype=float).reshape(-1, 3).T.copy(),
        "snapshots": {"world": "antenna", "components": "Ex Hz", "plane": "y", "index": 7.0,
                      "every": 40.0},
    }
    if args.spectra:
        frequencies = np.array([[20e9, 30e9, 45e9]])
        requests = [
            {"kind": "fields", "world": "antenna", "components": "Ex Hy",
             "first": np.array([[4.0, 4.0, 10.0]]), "last": np.array([[11.0, 9.0, 10.0]]),
             "frequencies": frequencies},
            {"kind": "flux", "world": "antenna", "plane": "z", "index": 14.0,
             "first": np.array([[5.0, 5.0, 14.0]]), "last": np.array([[10.0, 8.0, 14.0]]),
             "frequencies": frequencies, "name": "above"},
            {"kind": "flux", "world": "wire", "plane": "z", "index": 10.0,
             "first": np.array([[2.0, 0.0, 10.0]]), "last": np.array([[20.0, 0.0, 10.0]]),
             "frequencies": frequencies[:, :2]},
        ]
        cell = np.empty((1, len(requests)), dtype=object)
        for k, request in enumerate(requests):
            cell[0, k] = request
        variables["spectra"] = cell
    savemat(args.output, variables, compress=True, compact=True if args.compact else None)


if __name__ == "__main__":
    main()
