"""Run by pvbatch: opens spectra.xdmf with each of ParaView's XDMF readers and compares every
frequency of every fields request with spectra.h5 as h5py reads it: the time values (the
frequencies' numbers), each component's magnitudes bit for bit, its grid (origin at the box's
first cell's Yee position, the grid steps as spacing) and the frequency in Hz on the grid.

    pvbatch spectra_readers.py FOLDER
Prints one line per reader and "all readers agree" at the end; any difference raises.
"""
import os
import sys

import h5py
import numpy as np
import paraview.simple as pv
from paraview import servermanager
from vtkmodules.util.numpy_support import vtk_to_numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paraview_readers import OFFSETS, leaves  # noqa: E402


def expected(h5):
    """Per fields request: its frequencies and, per component, its magnitudes and origin."""
    requests = {}
    for name, g in h5.items():
        if g.attrs["kind"] != "fields":
            continue
        delta = [float(g.attrs[k]) for k in ("delX", "delY", "delZ")]
        first = [int(v) for v in g.attrs["first"]]
        comps = {}
        for c in str(g.attrs["components"]).split():
            o = OFFSETS[c]
            values = g[c + "_abs"][()]
            # Grids of zeros would not tell one place in the file from another.
            assert np.all(values.reshape(len(values), -1).max(axis=1) > 0), (name, c)
            comps[c] = dict(values=values,
                            origin=[(first[i] + o[i]) * delta[i] for i in range(3)])
        requests[name] = dict(frequencies=g["frequencies"][()].tolist(), delta=delta,
                              comps=comps)
    return requests


def check(reader_name, make, requests):
    reader = make()
    count = max(len(v["frequencies"]) for v in requests.values())
    times = list(reader.TimestepValues)
    assert sorted(times) == [float(f) for f in range(count)], (reader_name, times)
    checked = 0
    for f in range(count):
        reader.UpdatePipeline(float(f))
        got = leaves(servermanager.Fetch(reader))
        want = [(name, c) for name, v in requests.items() if f < len(v["frequencies"])
                for c in v["comps"]]
        assert len(got) == len(want), (reader_name, f, len(got), want)
        for (names, data), (name, c) in zip(got, want):
            where = "%s: request %s, %s at frequency %d" % (reader_name, name, c, f)
            v = requests[name]
            comp = v["comps"][c]
            points = data.GetPointData()
            assert points.GetNumberOfArrays() == 1, where
            assert points.GetArrayName(0) == c + "_abs", where
            values = vtk_to_numpy(points.GetArray(0))
            frame = comp["values"][f]
            assert values.dtype == np.float64, where
            assert values.tobytes() == np.ascontiguousarray(frame).ravel().tobytes(), where
            assert list(data.GetDimensions()) == list(frame.shape[::-1]), where
            assert list(data.GetOrigin()) == comp["origin"], (where, data.GetOrigin())
            assert list(data.GetSpacing()) == v["delta"], where
            frequency = vtk_to_numpy(data.GetFieldData().GetArray("frequency"))
            assert frequency.tolist() == [v["frequencies"][f]], where
            named = [n for n in names if n]
            assert not named or named[-1].startswith(name + "_" + c), (where, names)
            checked += 1
    print("%s: %d time values, %d component grids as in spectra.h5" %
          (reader_name, count, checked))
    pv.Delete(reader)


def main():
    folder = os.path.abspath(sys.argv[1])
    path = os.path.join(folder, "spectra.xdmf")
    with h5py.File(os.path.join(folder, "spectra.h5"), "r") as h5:
        requests = expected(h5)
    check("Xdmf3ReaderS", lambda: pv.Xdmf3ReaderS(FileName=[path]), requests)
    check("Xdmf3ReaderT", lambda: pv.Xdmf3ReaderT(FileName=[path]), requests)
    check("XDMFReader", lambda: pv.XDMFReader(FileNames=[path]), requests)
    print("all readers agree")


if __name__ == "__main__":
    main()
