#!/usr/bin/python3
"""Writes basic.mat: a plane wave from the layer world through the wire world into a 3-D antenna
world with a PML on every side and a dielectric sphere inside the TF/SF box.

    /usr/bin/python3 make_case.py [output.mat]

Needs numpy (Debian python3-numpy) and the toolkit in tools/ (tavrel_tools): its PML grading, its
constants and its MAT-file writer, so the layers are those a Case would lay.
"""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from tavrel_tools.materials import C0  # noqa: E402
from tavrel_tools.matfile import savemat  # noqa: E402  (encodes each distinct struct once)
from tavrel_tools.pml import object_map  # noqa: E402  (the toolkit's default grading)

DX = DY = DZ = 1.0e-3  # metres
DT = 0.98 * DX / (C0 * math.sqrt(3.0))  # just under the 3-D stability limit
STEPS = 1200
F0 = 10.0e9  # centre frequency of the pulse, Hz (30 cells per wavelength)

VACUUM = {"type": "DielectricECell", "epsr": 1.0}
DIELECTRIC = {"type": "DielectricECell", "epsr": 4.0}


def probes(*cells):
    return np.array(cells, dtype=float).T.reshape(3, len(cells))


def main(path):
    t = np.arange(STEPS) * DT
    t0, spread = 4.0 / F0, 1.0 / F0
    source = np.sin(2 * np.pi * F0 * (t - t0)) * np.exp(-(((t - t0) / spread) ** 2))

    # Layer: periodic in x, PML at the top and bottom; the source row lies near the top.
    layer = object_map((44, 1, 80), (0, 0, 10), DX, lambda x, y, z: VACUUM)
    # Wire: vacuum with PML all round in x and z.
    wire = object_map((60, 1, 60), (10, 0, 10), DX, lambda x, y, z: VACUUM)
    # Antenna: 40^3 with an 8-cell PML on every side and a sphere of epsr 4 at the centre.
    centre = 19.5

    def sphere(x, y, z):
        inside = (x - centre) ** 2 + (y - centre) ** 2 + (z - centre) ** 2 <= 25
        return DIELECTRIC if inside else VACUUM

    antenna = object_map((40, 40, 40), (8, 8, 8), DX, sphere)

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
    }, compress=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "basic.mat")
