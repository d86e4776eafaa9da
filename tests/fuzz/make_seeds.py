#!/usr/bin/python3
"""Writes the fuzz target's seed corpus into a folder: the smallest case that runs, with every cell
class and every variable, in uncompressed v5 and compressed v7 (our writer) and as scipy writes
it, plus a few variants, the case with its maps in the compact form and cases with snapshot and
spectra requests (as a cell array of structs and as a struct array).

    /usr/bin/python3 tests/fuzz/make_seeds.py FOLDER
"""
import os
import sys

import numpy as np
from scipy.io import savemat as scipy_savemat

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from tavrel_tools.matfile import savemat  # noqa: E402


def grid(shape, corner_pml):
    g = np.empty(shape, dtype=object)
    vacuum = {"type": "DielectricECell", "epsr": 1.0}
    lorentz = {"type": "LorentzCell", "numPoles": 1.0, "plasmon": np.array([[5e10]]),
               "oscillator": np.array([[3e10]]), "damping": np.array([[1e9]])}
    pml = {"type": "PMLCell", "Sx": 1.0, "Sy": 0.0, "Sz": 2.0, "Kx": 1.0, "Ky": 1.0, "Kz": 1.0,
           "epsr": 1.0}
    for index in np.ndindex(shape):
        g[index] = vacuum
    g[(0,) * len(shape)] = pml if corner_pml else vacuum
    g[tuple(s // 2 for s in shape)] = lorentz
    return g


def case(te=1.0, steps=3):
    return {
        "delX": 1e-3, "delY": 1e-3, "delZ": 1e-3, "delT": 1.9e-12,
        "source": np.array([[0.0, 1.0, 0.5][:steps]]),
        "TE": te,
        "objectMap2DLayer": grid((12, 1, 12), False),
        "objectMap2DWire": grid((12, 1, 12), False),
        "objectMap3D": grid((6, 6, 6), True),
        "objectMap2DLayer_outputIndices": np.array([[6.0], [0.0], [6.0]]),
        "objectMap3D_outputIndices": np.array([[3.0, 1.0], [3.0, 1.0], [3.0, 1.0]]),
    }


def request(elements, as_cells):
    """A request variable: its elements as a 1 x N cell array of structs or a 1 x N struct array."""
    if as_cells:
        cell = np.empty((1, len(elements)), dtype=object)
        for k, s in enumerate(elements):
            cell[0, k] = s
        return cell
    # scipy writes a list of dicts with the same fields as a 1 x N struct array.
    names = list(dict.fromkeys(f for s in elements for f in s))
    array = np.zeros((1, len(elements)), dtype=[(n, object) for n in names])
    for k, s in enumerate(elements):
        for n in names:
            array[0, k][n] = s.get(n, np.zeros((0, 0)))
    return array


def with_snapshots(variables, as_cells):
    """The case with a request of three series: a plane of the antenna, a box of the wire, the
    whole layer; every field the request reads appears in one of them."""
    series = [
        {"world": "antenna", "components": "Ez Hx", "every": 1.0, "plane": "z", "index": 3.0,
         "start": 1.0, "stop": 3.0, "name": "cut"},
        {"world": "wire", "components": "E", "every": 2.0, "first": np.array([[1.0, 0.0, 1.0]]),
         "last": np.array([[4.0, 0.0, 5.0]])},
        {"world": "layer", "components": "H", "every": 1.0},
    ]
    return dict(variables, snapshots=request(series, as_cells))


def with_spectra(variables, as_cells):
    """The case with a request of three spectra: the fields of a plane of the layer, a flux
    rectangle of the antenna, the flux through a whole plane of the wire; every field the request
    reads appears in one of them."""
    spectra = [
        {"kind": "fields", "world": "layer", "components": "Ey Hx", "plane": "y", "index": 0.0,
         "frequencies": np.array([[1e10, 2e10]])},
        {"kind": "flux", "world": "antenna", "plane": "z", "index": 3.0,
         "first": np.array([[1.0, 1.0, 3.0]]), "last": np.array([[4.0, 4.0, 3.0]]),
         "frequencies": np.array([[5e10]]), "name": "through"},
        {"kind": "flux", "world": "wire", "plane": "x", "index": 6.0, "frequencies": 0.0},
    ]
    return dict(variables, spectra=request(spectra, as_cells))


def compact(variables):
    """The case with every map in the compact form: <map>_materials, the distinct structs, and
    <map>_index, uint8 positions into them counted from 1."""
    out = {}
    for name, value in variables.items():
        if not name.startswith("objectMap") or name.endswith("_outputIndices"):
            out[name] = value
            continue
        positions, materials = {}, []
        index = np.empty(value.shape, dtype=np.uint8)
        for at in np.ndindex(value.shape):
            key = id(value[at])
            if key not in positions:
                materials.append(value[at])
                positions[key] = len(materials)
            index[at] = positions[key]
        listed = np.empty((len(materials), 1), dtype=object)
        for k, material in enumerate(materials):
            listed[k, 0] = material
        out[name + "_materials"] = listed
        out[name + "_index"] = index
    return out


def main(folder):
    os.makedirs(folder, exist_ok=True)
    savemat(os.path.join(folder, "v5.mat"), case(), compress=False)
    savemat(os.path.join(folder, "v7.mat"), case(), compress=True)
    savemat(os.path.join(folder, "v5-tm.mat"), case(te=-1.0, steps=2), compress=False)
    scipy_savemat(os.path.join(folder, "scipy-v5.mat"), case())
    scipy_savemat(os.path.join(folder, "scipy-v7.mat"), case(), do_compression=True)
    scipy_savemat(os.path.join(folder, "compact-v5.mat"), compact(case()))
    scipy_savemat(os.path.join(folder, "compact-v7.mat"), compact(case()), do_compression=True)
    scipy_savemat(os.path.join(folder, "snapshots-cells.mat"), with_snapshots(case(), True))
    scipy_savemat(os.path.join(folder, "snapshots-structs.mat"), with_snapshots(case(), False),
                  do_compression=True)
    scipy_savemat(os.path.join(folder, "spectra-cells.mat"), with_spectra(case(), True))
    scipy_savemat(os.path.join(folder, "spectra-structs.mat"), with_spectra(case(), False),
                  do_compression=True)


if __name__ == "__main__":
    main(sys.argv[1])
