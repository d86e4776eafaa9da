"""Reading tavrel's field snapshots (snapshots.h5; needs h5py, Debian's python3-h5py).

The file holds one group per series: the fields of a box of cells of one world, every few
steps. Each component is an array (frames, nz, ny, nx), x fastest; sample [f, k, j, i] lies at
(x[i], y[j], z[k]) plus the component's Yee offset, after step steps[f]. The file has room for
every frame asked for; the series' dataset framesWritten counts those written (fewer when the run
stopped early or was killed), and the reader returns only those.

    snaps = read_snapshots("run/snapshots.h5")
    s = snaps["mid"]            # a Series; snaps.names lists them
    s["Ez"].shape               # (frames, nz, ny, nx)
    s.steps, s.time             # per frame written
    s.requested                 # the frames asked for; more than s.frames after a run cut short
    x, y, z = s.positions("Ez") # where the Ez samples lie, metres
"""

import numpy as np

from .h5files import open_file, text
from .reader import COMPONENTS, YEE_OFFSETS

FORMAT = "tavrel snapshots 1"


class SnapshotError(ValueError):
    """A file that is not a snapshot file, or a series or component it does not hold."""


def unit(component):
    return "V/m" if component.startswith("E") else "A/m"


_text = text


class Series:
    """One series: its world, box, steps and the arrays of its components."""

    def __init__(self, name, group, path):
        a = group.attrs
        self.name = name
        self.world = _text(a["world"]) if "world" in a else ""
        present = [c for c in COMPONENTS if c in group]
        listed = _text(a["components"]).split() if "components" in a else present
        self.components = tuple(c for c in COMPONENTS if c in listed and c in present)
        if not self.components:
            raise SnapshotError("%s: series %s holds no component (Ex ... Hz)" % (path, name))
        for key in ("steps", "time", "x", "y", "z"):
            if key not in group:
                raise SnapshotError("%s: series %s has no dataset %r" % (path, name, key))
        self.steps = np.asarray(group["steps"][()], dtype=np.int64).ravel()
        self.time = np.asarray(group["time"][()], dtype=float).ravel()
        # The frames the request asked for; a run that stopped early (or was killed) wrote the
        # first framesWritten of them, and only those are read.
        self.requested = len(self.steps)
        written = self.requested
        if "framesWritten" in group:
            written = np.ravel(group["framesWritten"][()])
            if written.size != 1 or not 0 <= int(written[0]) <= self.requested:
                raise SnapshotError("%s: series %s lists %s frames written of its %d steps" %
                                    (path, name, " ".join(str(v) for v in written),
                                     self.requested))
            written = int(written[0])
        self.x, self.y, self.z = (np.asarray(group[k][()], dtype=float).ravel() for k in "xyz")

        def vector(key, default):
            return tuple(np.ravel(a[key]).tolist()) if key in a else default

        def number(key, default):
            return np.ravel(a[key])[0].item() if key in a else default

        self.first = tuple(int(v) for v in vector("first", (0, 0, 0)))
        self.last = tuple(int(v) for v in vector("last", tuple(
            f + len(c) - 1 for f, c in zip(self.first, (self.x, self.y, self.z)))))
        self.every, self.start, self.stop = (int(number(k, 0)) for k in ("every", "start", "stop"))
        self.delta = tuple(float(number(k, np.nan)) for k in ("delX", "delY", "delZ"))
        self.dt = float(number("delT", np.nan))
        shape = (self.requested, len(self.z), len(self.y), len(self.x))
        if len(self.time) != shape[0]:
            raise SnapshotError("%s: series %s has %d steps but %d times" %
                                (path, name, shape[0], len(self.time)))
        self.steps, self.time = self.steps[:written], self.time[:written]
        self.data, self.units, self.offsets = {}, {}, {}
        for c in self.components:
            d = group[c]
            if d.shape != shape:
                raise SnapshotError("%s: series %s component %s has shape %s, not (frames, nz, "
                                    "ny, nx) = %s" % (path, name, c, d.shape, shape))
            self.data[c] = np.asarray(d[:written], dtype=float)
            self.units[c] = _text(d.attrs["units"]) if "units" in d.attrs else unit(c)
            offset = d.attrs["offset"] if "offset" in d.attrs else YEE_OFFSETS[c]
            self.offsets[c] = tuple(float(v) for v in np.ravel(offset))

    @property
    def frames(self):
        return len(self.steps)

    @property
    def shape(self):
        """(nz, ny, nx) of one frame."""
        return (len(self.z), len(self.y), len(self.x))

    def _component(self, component):
        if component not in self.data:
            raise SnapshotError("series %s has no component %s; it holds %s" %
                                (self.name, component, ", ".join(self.components)))
        return component

    def __getitem__(self, component):
        """The array (frames, nz, ny, nx) of one component."""
        return self.data[self._component(component)]

    def positions(self, component):
        """(x, y, z): the metres at which the component's samples lie along each axis."""
        offset = self.offsets[self._component(component)]
        return tuple(cells + o * d for cells, o, d in
                     zip((self.x, self.y, self.z), offset, self.delta))

    def __repr__(self):
        return "<Series %s: %s world, %s, %d frames of %s>" % (
            self.name, self.world, " ".join(self.components), self.frames,
            " x ".join(str(n) for n in self.shape[::-1]))


class Snapshots:
    """Every series of a snapshot file, by name (sorted by name, as HDF5 keeps them)."""

    def __init__(self, path, series):
        self.path = path
        self.series = series

    @property
    def names(self):
        return list(self.series)

    def __getitem__(self, name):
        if name not in self.series:
            raise SnapshotError("%s has no series %s; its series: %s" %
                                (self.path, name, ", ".join(self.series) or "none"))
        return self.series[name]

    def __iter__(self):
        return iter(self.series.values())

    def __len__(self):
        return len(self.series)


def read_snapshots(path):
    """Reads every series of a snapshot file; SnapshotError (one line) when it is not one."""
    import h5py
    with open_file(path, FORMAT, SnapshotError, "a snapshot file") as f:
        series = {}
        for name, group in f.items():
            if isinstance(group, h5py.Group):
                series[name] = Series(name, group, path)
    return Snapshots(path, series)
