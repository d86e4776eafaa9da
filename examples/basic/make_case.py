#!/usr/bin/python3
"""Writes basic.mat: a plane wave from the layer world through the wire world into a 3-D antenna
world with a PML on every side and a dielectric sphere inside the TF/SF box.

    /usr/bin/python3 make_case.py [output.mat]

Needs numpy and scipy (Debian python3-numpy, python3-scipy).
"""
import sys

import numpy as np
from scipy.io import savemat

C0 = 299792458.0
ETA0 = 376.730313668

DX = DY = DZ = 1.0e-3  # metres
DT = 0.98 * DX / (C0 * np.sqrt(3.0))  # just under the 3-D stability limit
STEPS = 1200
F0 = 10.0e9  # centre frequency of the pulse, Hz (30 cells per wavelength)


def vacuum():
    return {"type": "DielectricECell", "epsr": 1.0}


def dielectric(epsr):
    return {"type": "DielectricECell", "epsr": float(epsr)}


def pml_conductivity(depth, thickness, order=3):
    """Polynomial grading: depth counts cells into the layer from its inner edge (1..thickness)."""
    sigma_max = 0.8 * (order + 1) / (ETA0 * DX)
    return sigma_max * (depth / thickness) ** order


def pml_depth(i, n, thickness):
    """How deep cell i of an axis of n cells lies in a layer of the given thickness (0: outside)."""
    if thickness == 0:
        return 0
    if i < thickness:
        return thickness - i
    if i >= n - thickness:
        return i - (n - thickness - 1)
    return 0


def object_map(shape, pml, inside):
    """A cell array of structs; pml is the thickness per axis, inside(x, y, z) gives interior cells."""
    grid = np.empty(shape, dtype=object)
    nx, ny, nz = shape
    for x in range(nx):
        for y in range(ny):
            for z in range(nz):
                depth = [pml_depth(x, nx, pml[0]), pml_depth(y, ny, pml[1]), pml_depth(z, nz, pml[2])]
                if any(depth):
                    s = [pml_conductivity(d, t) if d else 0.0 for d, t in zip(depth, pml)]
                    grid[x, y, z] = {"type": "PMLCell", "Sx": s[0], "Sy": s[1], "Sz": s[2],
                                     "Kx": 1.0, "Ky": 1.0, "Kz": 1.0, "epsr": 1.0}
                else:
                    grid[x, y, z] = inside(x, y, z)
    return grid


def probes(*cells):
    return np.array(cells, dtype=float).T.reshape(3, len(cells))


def main(path):
    t = np.arange(STEPS) * DT
    t0, spread = 4.0 / F0, 1.0 / F0
    source = np.sin(2 * np.pi * F0 * (t - t0)) * np.exp(-(((t - t0) / spread) ** 2))

    # Layer: periodic in x, PML at the top and bottom; the source row lies near the top.
    layer = object_map((44, 1, 80), (0, 0, 10), lambda x, y, z: vacuum())
    # Wire: vacuum with PML all round in x and z.
    wire = object_map((60, 1, 60), (10, 0, 10), lambda x, y, z: vacuum())
    # Antenna: 40^3 with an 8-cell PML on every side and a sphere of epsr 4 at the centre.
    centre = 19.5
    sphere = lambda x, y, z: dielectric(4.0) if (x - centre) ** 2 + (y - centre) ** 2 + (z - centre) ** 2 <= 25 else vacuum()
    antenna = object_map((40, 40, 40), (8, 8, 8), sphere)

    savemat(path, {
        "delX": DX, "delY": DY, "delZ": DZ, "delT": DT,
        "source": source.reshape(1, -1),
        "TE": 1.0,
        "objectMap2DLayer": layer,
        "objectMap2DWire": wire,
        "objectMap3D": antenna,
        # Layer: above the wire's box. Wire: inside its rectangle and outside it (scattered field).
        "objectMap2DLayer_outputIndices": probes((22, 0, 40)),
        "objectMap2DWire_outputIndices": probes((30, 0, 30), (30, 0, 13)),
        # Antenna: next to the sphere (total field) and outside the box (scattered field only).
        "objectMap3D_outputIndices": probes((20, 20, 27), (20, 20, 9)),
    }, do_compression=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "basic.mat")
