"""Writes MAT-files with scipy into the folder given as the only argument: hand-picked cases and
seeded random variations, uncompressed v5, compressed v7 and v4."""
import sys

import numpy as np
import scipy.io as sio

folder = sys.argv[1]
rng = np.random.default_rng(8)

DTYPES = [np.float64, np.float32, np.int8, np.uint8, np.int16, np.uint16,
          np.int32, np.uint32, np.int64, np.uint64]


def numbers(shape):
    dtype = DTYPES[rng.integers(len(DTYPES))]
    if np.issubdtype(dtype, np.integer):
        info = np.iinfo(dtype)
        return rng.integers(max(info.min, -10**6), min(info.max, 10**6), size=shape).astype(dtype)
    return (rng.standard_normal(shape) * 1e3).astype(dtype)


def shape():
    rank = 3 if rng.integers(4) == 0 else 2
    return tuple(int(0 if rng.integers(6) == 0 else rng.integers(1, 5)) for _ in range(rank))


def value(depth):
    pick = rng.integers(0, 6 if depth >= 3 else 9)
    if pick <= 3:
        return numbers(shape())
    if pick == 4:
        return rng.integers(0, 2, size=shape()).astype(bool)
    if pick == 5:
        return ["DielectricECell", "PMLCell", "caf\u00e9 \u20ac", "", "x"][rng.integers(5)]
    if pick == 6:
        cells = np.empty(shape(), dtype=object)
        for index in np.ndindex(cells.shape):
            cells[index] = value(depth + 1)
        return cells
    fields = ["f%d" % f for f in range(int(rng.integers(1, 4)))]
    if rng.integers(3) == 0:
        arr = np.empty((1, int(rng.integers(2, 4))), dtype=[(f, object) for f in fields])
        for index in np.ndindex(arr.shape):
            for f in fields:
                arr[index][f] = value(depth + 1)
        return arr
    return {f: value(depth + 1) for f in fields}


fixed = {
    "scalar": 3.5,
    "column": np.arange(5.0).reshape(5, 1),
    "row": np.arange(4, dtype=np.int16).reshape(1, 4),
    "cube": np.arange(24.0).reshape(2, 3, 4),
    "flags": np.array([[True, False, True]]),
    "text": "DielectricECell",
    "unicode": "\u00e9t\u00e9 \u20ac \u4e2d\u6587",
    "lines": np.array(["abc", "def"]),
    "empty": np.zeros((0, 3)),
    "empty_text": "",
    "empty_cell": np.empty((0, 0), dtype=object),
    "cell": np.array([[1.0, "two", np.array([[3, 4]], dtype=np.uint8)]], dtype=object),
    "nested": {"inner": {"deeper": np.array([[1, 2], [3, 4]], dtype=np.int32)}, "name": "n"},
    "a_rather_long_variable_name_for_the_header": 1.0,
    "nan_and_inf": np.array([[np.nan, np.inf, -np.inf, -0.0]]),
}
objmap = np.empty((3, 1, 2), dtype=object)
for i, index in enumerate(np.ndindex(objmap.shape)):
    objmap[index] = ({"type": "PMLCell", "epsr": 1.0, "Sx": 0.1, "Sy": 0.0, "Sz": 0.0,
                      "Kx": 1.0, "Ky": 1.0, "Kz": 1.0} if i % 3 == 0 else
                     {"type": "DielectricECell", "epsr": 1.0 + i})
fixed["objectMap3D"] = objmap

for compressed in (False, True):
    tag = "v7" if compressed else "v5"
    sio.savemat("%s/scipy_fixed_%s.mat" % (folder, tag), fixed, do_compression=compressed)
    sio.savemat("%s/scipy_column_%s.mat" % (folder, tag), {"v": np.arange(3.0)},
                do_compression=compressed, oned_as="column")
    for i in range(40):
        variables = {"var%d" % v: value(0) for v in range(8)}
        sio.savemat("%s/scipy_random_%s_%d.mat" % (folder, tag, i), variables,
                    do_compression=compressed)
sio.savemat("%s/scipy_v4.mat" % folder, {"x": np.arange(6.0).reshape(2, 3)}, format="4")
