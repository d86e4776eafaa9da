"""Run by pvbatch: opens snapshots.xdmf with each of ParaView's XDMF readers and compares every
frame of every series with snapshots.h5 as h5py reads it: the time values (the steps), each
component's values bit for bit, its grid (origin at the first sample's Yee position, the grid
steps as spacing, the points where snapshots.py puts the samples) and its time in seconds.

    pvbatch paraview_readers.py FOLDER
Prints one line per reader and "all readers agree" at the end; any difference raises.
"""
import os
import sys

import h5py
import numpy as np
import paraview.simple as pv
from paraview import servermanager
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkCommonDataModel import vtkCompositeDataSet

OFFSETS = {"Ex": (0.5, 0, 0), "Ey": (0, 0.5, 0), "Ez": (0, 0, 0.5),
           "Hx": (0, 0.5, 0.5), "Hy": (0.5, 0, 0.5), "Hz": (0.5, 0.5, 0)}


def leaves(data, names=()):
    """The datasets of a composite output in order, each with the block names above it."""
    if data.IsA("vtkPartitionedDataSet"):  # the pieces of one collection (Xdmf3ReaderS)
        return [(names, data.GetPartition(i)) for i in range(data.GetNumberOfPartitions())
                if data.GetPartition(i) is not None]
    if not data.IsA("vtkMultiBlockDataSet"):
        return [(names, data)]
    found = []
    for i in range(data.GetNumberOfBlocks()):
        name = None
        if data.HasMetaData(i):
            name = data.GetMetaData(i).Get(vtkCompositeDataSet.NAME())
        if data.GetBlock(i) is not None:
            found += leaves(data.GetBlock(i), names + (name,))
    return found


def expected(h5):
    """Per series: its frames' steps and, per component, its values, grid and times."""
    series = {}
    for name, g in h5.items():
        n = int(g["framesWritten"][()])
        delta = [float(g.attrs[k]) for k in ("delX", "delY", "delZ")]
        comps = {}
        for c in str(g.attrs["components"]).split():
            o = OFFSETS[c]
            comps[c] = dict(values=g[c][:n],
                            origin=[float(g[a][0]) + o[i] * delta[i] for i, a in enumerate("xyz")],
                            positions=[g[a][...] + o[i] * delta[i] for i, a in enumerate("xyz")],
                            half=0.5 if c[0] == "H" else 0.0)
        series[name] = dict(steps=[int(s) for s in g["steps"][:n]], delta=delta,
                            delT=float(g.attrs["delT"]), comps=comps)
    return series


def check(reader_name, make, series):
    reader = make()
    steps = sorted({s for v in series.values() for s in v["steps"]})
    # XDMFReader lists them series by series; ParaView's time keeper sorts them.
    times = list(reader.TimestepValues)
    assert sorted(times) == [float(s) for s in steps], (reader_name, times, steps)
    checked = 0
    for step in steps:
        reader.UpdatePipeline(float(step))
        got = leaves(servermanager.Fetch(reader))
        want = [(name, c) for name, v in series.items() if step in v["steps"] for c in v["comps"]]
        assert len(got) == len(want), (reader_name, step, len(got), want)
        for (names, data), (name, c) in zip(got, want):
            where = "%s: series %s, %s after step %d" % (reader_name, name, c, step)
            v = series[name]
            f = v["steps"].index(step)
            comp = v["comps"][c]
            points = data.GetPointData()
            assert points.GetNumberOfArrays() == 1 and points.GetArrayName(0) == c, where
            values = vtk_to_numpy(points.GetArray(0))
            frame = comp["values"][f]
            assert values.dtype == np.float64, where
            assert values.tobytes() == np.ascontiguousarray(frame).ravel().tobytes(), where
            assert list(data.GetDimensions()) == list(frame.shape[::-1]), where
            assert list(data.GetOrigin()) == comp["origin"], (where, data.GetOrigin())
            assert list(data.GetSpacing()) == v["delta"], where
            xyz = np.array([data.GetPoint(i) for i in range(data.GetNumberOfPoints())])
            grid = np.meshgrid(*comp["positions"][::-1], indexing="ij")
            for a in range(3):
                assert np.allclose(xyz[:, a], grid[2 - a].ravel(), rtol=0,
                                   atol=1e-9 * v["delta"][a]), (where, "xyz"[a])
            time = vtk_to_numpy(data.GetFieldData().GetArray("time"))
            assert time.tolist() == [(step + comp["half"]) * v["delT"]], where
            # The readers that name blocks name them after the series and the component.
            named = [n for n in names if n]
            assert not named or named[-1].startswith(name + "_" + c), (where, names)
            checked += 1
    print("%s: %d time values, %d component frames as in snapshots.h5" %
          (reader_name, len(steps), checked))
    pv.Delete(reader)


def main():
    folder = os.path.abspath(sys.argv[1])
    path = os.path.join(folder, "snapshots.xdmf")
    with h5py.File(os.path.join(folder, "snapshots.h5"), "r") as h5:
        series = expected(h5)
    check("Xdmf3ReaderS", lambda: pv.Xdmf3ReaderS(FileName=[path]), series)
    check("Xdmf3ReaderT", lambda: pv.Xdmf3ReaderT(FileName=[path]), series)
    check("XDMFReader", lambda: pv.XDMFReader(FileNames=[path]), series)
    print("all readers agree")


if __name__ == "__main__":
    main()
