"""Reading a tavrel checkpoint (checkpoint.h5; needs h5py, Debian's python3-h5py).

`tavrel --checkpoint-every K case.mat` saves the whole state of the three worlds after every K-th
step; the file is also a field dump. Fields are arrays (nz, ny, nx), x fastest, as in the
snapshot files: sample [k, j, i] belongs to cell (i, j, k), at the component's Yee offset in it.

    ck = read_checkpoint("run/checkpoint.h5")
    ck.step, ck.steps, ck.program, ck.case_sha256, ck.case_file
    a = ck["antenna"]            # or ck.antenna; ck.names lists the worlds
    a["Ez"].shape                # (NZ, NY, NX)
    a.probes                     # (P, 3): each probe's cell x, y, z
    a.probe_record()             # (P, 6): Ex .. Hz at the probes, as in antenna.out after ck.step
    x, y, z = a.positions("Ez")  # where the Ez samples lie, in cells (metres with delta=)
    pml = a.classes["PMLCell"]   # or a.PMLCell: the cells with state beyond their fields
    pml.x, pml.y, pml.z, pml["Dx"]
    lor = a.LorentzCell
    lor.poles, lor["ExPrev"], lor["Jx"]   # lor["Jx"][n]: the Jx of cell n's lor.poles[n] poles
"""

import numpy as np

from .h5files import open_file, text
from .reader import COMPONENTS, YEE_OFFSETS

FORMAT = "tavrel checkpoint"
FORMAT_VERSION = 1
WORLDS = ("layer", "wire", "antenna")
# The values the program's classes keep per cell and per pole, in its order. A list of another
# name holds one value per cell, or per pole where its length says so.
CELL_VALUES = {"PMLCell": ("Dx", "Dy", "Dz", "Bx", "By", "Bz"),
               "LorentzCell": ("ExPrev", "EyPrev", "EzPrev", "JxSrc", "JySrc", "JzSrc")}
POLE_VALUES = {"LorentzCell": ("Jx", "Jy", "Jz", "JxPrev", "JyPrev", "JzPrev")}
LISTS = ("cell", "poles", "plane_first_cell", "plane_first_pole")


class CheckpointError(ValueError):
    """A file that is not a tavrel checkpoint of this format, or a world or list it lacks."""


_text = text


def _number(value):
    return int(np.ravel(value)[0])


def _read(dataset, path):
    """A dataset's values; a chunk whose checksum fails is named in one line."""
    try:
        return dataset[()]
    except OSError as e:
        raise CheckpointError("%s: %s cannot be read (%s)" % (path, dataset.name, e)) from None


class CellState:
    """The cells of one class with state beyond their fields, in index order (z, then y, x)."""

    def __init__(self, name, group, world, path):
        self.name = name
        lists = {key: _read(d, path) for key, d in group.items() if hasattr(d, "shape")}
        where = "%s/%s" % (world.name, name)
        if "cell" not in lists:
            raise CheckpointError("%s: %s has no dataset 'cell'" % (path, where))
        self.cell = np.asarray(lists["cell"], dtype=np.int64).ravel()
        n = len(self.cell)
        nx, ny, _ = world.size
        self.x = self.cell % nx
        self.y = self.cell // nx % ny
        self.z = self.cell // (nx * ny)
        self.poles = (np.asarray(lists["poles"], dtype=np.int64).ravel() if "poles" in lists
                      else None)
        total = int(self.poles.sum()) if self.poles is not None else 0
        if self.poles is not None and len(self.poles) != n:
            raise CheckpointError("%s: %s/poles holds %d values, not one per cell (%d)"
                                  % (path, where, len(self.poles), n))
        # cell n's poles are [pole_start[n], pole_start[n + 1]) of each pole list
        self.pole_start = (np.concatenate([[0], np.cumsum(self.poles)]) if self.poles is not None
                           else None)
        self.plane_first_cell = np.asarray(lists.get("plane_first_cell", []), dtype=np.int64)
        self.plane_first_pole = np.asarray(lists.get("plane_first_pole", []), dtype=np.int64)
        self.values, self.pole_values = {}, {}
        known = CELL_VALUES.get(name, ()) + POLE_VALUES.get(name, ())
        order = [k for k in known if k in lists] + [k for k in lists if k not in known]
        for key in order:
            values = lists[key]
            if key in LISTS:
                continue
            values = np.asarray(values, dtype=float).ravel()
            per_pole = key in POLE_VALUES.get(name, ()) or (
                self.poles is not None and len(values) == total != n)
            expected = total if per_pole else n
            if len(values) != expected:
                raise CheckpointError("%s: %s/%s holds %d values, not %d (one per %s)" % (
                    path, where, key, len(values), expected, "pole" if per_pole else "cell"))
            (self.pole_values if per_pole else self.values)[key] = values

    def __len__(self):
        return len(self.cell)

    @property
    def names(self):
        """The names of the per-cell values, then of the per-pole values."""
        return list(self.values) + list(self.pole_values)

    def __getitem__(self, name):
        """A per-cell value as an array (cells,); a per-pole value as a list with one array of
        poles[n] values per cell n."""
        if name in self.values:
            return self.values[name]
        if name in self.pole_values:
            if not len(self):
                return []
            return np.split(self.pole_values[name], self.pole_start[1:-1])
        raise KeyError("%s keeps no value %r; it keeps %s" % (
            self.name, name, ", ".join(self.names) or "none"))

    def __repr__(self):
        return "<CellState %s: %d cells, %s>" % (self.name, len(self), " ".join(self.names))


class World:
    """One world of a checkpoint: its fields, its probes and its cells with state."""

    def __init__(self, name, group, path):
        self.name = name
        a = group.attrs
        for key in ("NX", "NY", "NZ"):
            if key not in a:
                raise CheckpointError("%s: group %s has no attribute %s" % (path, name, key))
        self.size = tuple(_number(a[k]) for k in ("NX", "NY", "NZ"))
        shape = self.shape
        self.fields = {}
        for c in COMPONENTS:
            if c not in group:
                raise CheckpointError("%s: group %s has no dataset %s" % (path, name, c))
            d = group[c]
            if d.shape != shape:
                raise CheckpointError("%s: %s/%s has shape %s, not (NZ, NY, NX) = %s"
                                      % (path, name, c, d.shape, shape))
            self.fields[c] = np.asarray(_read(d, path), dtype=float)
        if "probes" in group:
            probes = np.asarray(_read(group["probes"], path), dtype=np.int64)
            if probes.ndim != 2 or probes.shape[0] != 3:
                raise CheckpointError("%s: %s/probes has shape %s, not (3, P)"
                                      % (path, name, probes.shape))
            self.probes = probes.T.copy()
        else:
            self.probes = np.zeros((0, 3), dtype=np.int64)
        self.classes = {key: CellState(key, g, self, path) for key, g in group.items()
                        if not hasattr(g, "shape")}

    @property
    def shape(self):
        """(NZ, NY, NX): the shape of each field."""
        return self.size[::-1]

    def __getitem__(self, component):
        """The array (NZ, NY, NX) of one component."""
        if component not in self.fields:
            raise KeyError("no component %r; the components are %s"
                           % (component, ", ".join(COMPONENTS)))
        return self.fields[component]

    def __getattr__(self, name):
        classes = self.__dict__.get("classes", {})
        if name in classes:
            return classes[name]
        raise AttributeError("the %s world has no class with state %r; it has %s" % (
            self.__dict__.get("name"), name, ", ".join(classes) or "none"))

    def positions(self, component, delta=(1.0, 1.0, 1.0)):
        """(x, y, z): where the component's samples lie along each axis, the cell index plus its
        Yee offset, times delta (the grid steps delX, delY, delZ; cells by default)."""
        if component not in self.fields:
            raise KeyError("no component %r; the components are %s"
                           % (component, ", ".join(COMPONENTS)))
        return tuple((np.arange(n) + o) * d
                     for n, o, d in zip(self.size, YEE_OFFSETS[component], delta))

    def probe_record(self):
        """(P, 6): Ex .. Hz at each probe cell, a probe file's record of the checkpoint's step."""
        x, y, z = self.probes.T
        return np.stack([self.fields[c][z, y, x] for c in COMPONENTS], axis=1)

    def __repr__(self):
        return "<World %s: %s cells, %d probes, %s>" % (
            self.name, " x ".join(str(n) for n in self.size), len(self.probes),
            ", ".join("%d %s" % (len(c), k) for k, c in self.classes.items()))


class Checkpoint:
    """A checkpoint's header and its worlds, by name (layer, wire, antenna)."""

    def __init__(self, path, header, worlds, snapshot_frames):
        self.path = path
        self.format_version = header["format_version"]
        self.program = header["program"]
        self.case_sha256 = header["case_sha256"]
        self.case_file = header["case_file"]
        self.step = header["step"]
        self.steps = header["steps"]
        self.worlds = worlds
        self.snapshot_frames = snapshot_frames

    @property
    def names(self):
        return list(self.worlds)

    def __getitem__(self, name):
        if name not in self.worlds:
            raise KeyError("%s has no world %r; its worlds: %s" % (
                self.path, name, ", ".join(self.worlds) or "none"))
        return self.worlds[name]

    def __getattr__(self, name):
        worlds = self.__dict__.get("worlds", {})
        if name in worlds:
            return worlds[name]
        raise AttributeError(name)

    def __iter__(self):
        return iter(self.worlds.values())

    def __len__(self):
        return len(self.worlds)

    def __repr__(self):
        return "<Checkpoint %s: step %d of %d, %s>" % (self.path, self.step, self.steps,
                                                      ", ".join(self.worlds))


def read_checkpoint(path):
    """Reads a whole checkpoint; CheckpointError (one line) when it is not one of this format."""
    with open_file(path, FORMAT, CheckpointError, "a tavrel checkpoint") as f:
        a = f.attrs
        version = _number(a["format_version"]) if "format_version" in a else None
        if version != FORMAT_VERSION:
            raise CheckpointError(
                "%s is a tavrel checkpoint of format version %s; this reader reads version %d"
                % (path, "(missing)" if version is None else version, FORMAT_VERSION))
        header = {"format_version": version}
        for key, kind in (("program", _text), ("case_sha256", _text), ("case_file", _text),
                          ("step", _number), ("steps", _number)):
            if key not in a:
                raise CheckpointError("%s: the root group has no attribute %s" % (path, key))
            header[key] = kind(a[key])
        names = [n for n in WORLDS if n in f] + sorted(
            n for n, g in f.items() if n not in WORLDS and "NX" in g.attrs)
        worlds = {n: World(n, f[n], path) for n in names}
        frames = (np.asarray(_read(f["snapshots/frames"], path), dtype=np.int64).ravel()
                  if "snapshots/frames" in f else np.zeros(0, dtype=np.int64))
    return Checkpoint(path, header, worlds, frames)
