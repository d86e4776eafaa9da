#!/usr/bin/python3
"""Writes a benchmark case: a coupled run whose 3-D antenna world is N x N x N cells with a 10-cell
PML on every side, a dielectric block and a Lorentz block inside, fed by small 2-D worlds.

    /usr/bin/python3 make_case.py N STEPS output.mat [--vacuum]

--vacuum leaves out the dielectric and Lorentz blocks (the peers' vacuum-box workload).
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tavrel_tools.matfile import savemat  # noqa: E402  (encodes each distinct struct once)

C0 = 299792458.0
ETA0 = 376.730313668
DX = 1.0e-3
DT = 0.98 * DX / (C0 * np.sqrt(3.0))
PML = 10


def pml_profile(n, thickness):
    """Depth into the layer (0 outside) for each index of an axis of n cells."""
    depth = np.zeros(n, dtype=int)
    for i in range(n):
        if i < thickness:
            depth[i] = thickness - i
        elif i >= n - thickness:
            depth[i] = i - (n - thickness - 1)
    return depth


def sigma(depth, thickness, order=3):
    sigma_max = 0.8 * (order + 1) / (ETA0 * DX)
    return sigma_max * (depth / thickness) ** order if thickness else 0.0


def object_map(shape, pml, material):
    """material(x, y, z) -> struct for interior cells; PML cells wherever any axis is in its layer."""
    nx, ny, nz = shape
    depths = [pml_profile(nx, pml[0]), pml_profile(ny, pml[1]), pml_profile(nz, pml[2])]
    grid = np.empty(shape, dtype=object)
    vacuum = {"type": "DielectricECell", "epsr": 1.0}
    pml_cells = {}  # one struct object per distinct depth triple, so the writer encodes it once
    for x in range(nx):
        dx_ = depths[0][x]
        for y in range(ny):
            dy_ = depths[1][y]
            for z in range(nz):
                dz_ = depths[2][z]
                if dx_ or dy_ or dz_:
                    key = (dx_, dy_, dz_)
                    if key not in pml_cells:
                        pml_cells[key] = {"type": "PMLCell",
                                          "Sx": sigma(dx_, pml[0]), "Sy": sigma(dy_, pml[1]),
                                          "Sz": sigma(dz_, pml[2]),
                                          "Kx": 1.0, "Ky": 1.0, "Kz": 1.0, "epsr": 1.0}
                    grid[x, y, z] = pml_cells[key]
                else:
                    grid[x, y, z] = material(x, y, z) or vacuum
    return grid


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("n", type=int)
    parser.add_argument("steps", type=int)
    parser.add_argument("output")
    parser.add_argument("--vacuum", action="store_true")
    args = parser.parse_args()
    n = args.n

    lorentz = {"type": "LorentzCell", "numPoles": 1.0, "plasmon": np.array([[2 * np.pi * 8e9]]),
               "oscillator": np.array([[2 * np.pi * 6e9]]), "damping": np.array([[1e9]])}
    dielectric = {"type": "DielectricECell", "epsr": 4.0}
    lo, hi = n // 3, 2 * n // 3

    def material(x, y, z):
        if args.vacuum or not (lo <= y < hi and lo <= z < hi):
            return None
        if lo <= x < n // 2:
            return dielectric
        if n // 2 <= x < hi:
            return lorentz
        return None

    ia = n - 2 * PML  # antenna interior
    wire_nx = ia + 2 * PML + 8
    wire_nz = ia + 2 * PML + 8
    layer_nx = ia + 12
    layer_nz = ia + 2 * PML + 24
    t = np.arange(args.steps) * DT
    f0 = 10e9
    source = np.sin(2 * np.pi * f0 * (t - 4 / f0)) * np.exp(-(((t - 4 / f0) * f0) ** 2))

    savemat(args.output, {
        "delX": DX, "delY": DX, "delZ": DX, "delT": DT, "TE": 1.0,
        "source": source.reshape(1, -1),
        "objectMap2DLayer": object_map((layer_nx, 1, layer_nz), (0, 0, PML), lambda *a: None),
        "objectMap2DWire": object_map((wire_nx, 1, wire_nz), (PML, 0, PML), lambda *a: None),
        "objectMap3D": object_map((n, n, n), (PML, PML, PML), material),
        "objectMap3D_outputIndices": np.array([[n // 2], [n // 2], [n // 2]], dtype=float),
    })


if __name__ == "__main__":
    main()
