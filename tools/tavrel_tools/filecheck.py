"""The builder's checks applied to an existing MAT-file (one written by MATLAB, say)."""
import math
import types

import numpy as np
import scipy.io

from .case import MAP_NAMES, Built, Report, _count_pmls
from .materials import C0
from .matfile import CellOfStructs


def _unwrap(value):
    """scipy wraps struct fields in object arrays; dig down to the stored array."""
    while isinstance(value, np.ndarray) and value.dtype == object and value.size:
        value = value.ravel()[0]
    return value


def _text(value):
    value = _unwrap(value)
    return str(np.ravel(value)[0]) if np.size(value) else ""


def _scalar(value):
    return float(np.ravel(_unwrap(value))[0])


def load_maps(path):
    names = {n: s for n, s, _ in scipy.io.whosmat(path)}
    data = scipy.io.loadmat(path)
    return names, data


class FileBuilt(Built):
    """A Built whose worlds come from a MAT-file instead of a Case."""

    def __init__(self, path):
        names, data = load_maps(path)
        self.report = Report()
        refuse, warn = self.report.refusals.append, self.report.warnings.append
        for n in ("delX", "delY", "delZ", "delT", "source", "TE"):
            if n not in data:
                refuse("variable %s is missing" % n)
        missing = [MAP_NAMES[r] for r in MAP_NAMES if MAP_NAMES[r] not in data]
        for m in missing:
            refuse("object map %s is missing" % m)
        if self.report.refusals:
            return
        delta = tuple(_scalar(data[n]) for n in ("delX", "delY", "delZ"))
        dt = _scalar(data["delT"])
        te = _scalar(data["TE"])
        if not te or math.isnan(te):
            refuse("TE is zero or not a number (tavrel: 'Something wrong with TE variable')")
        source = np.asarray(data["source"])
        if source.ndim != 2 or (source.shape[0] > 1 and source.shape[1] > 1) or source.size == 1:
            refuse("source has shape %s; tavrel takes a row or a column of 0 or at least 2 "
                   "samples" % (source.shape,))
        self.case = types.SimpleNamespace(delta=delta, dt=dt, mode="TE" if te > 0 else "TM",
                                          steps=source.size)
        self.case.stability_limit = lambda: 1.0 / (C0 * math.sqrt(sum(1 / d ** 2 for d in delta)))
        self.maps, self.counts, self.pml_mask, self.probe_cells = {}, {}, {}, {}
        self.origin, self.alignment = {}, None
        worlds = []
        for role, name in MAP_NAMES.items():
            grid = data[name]
            if grid.ndim != 3:
                refuse("%s has %d dimensions; tavrel needs 3" % (name, grid.ndim))
                return
            structs, codes, keys = [], np.zeros(grid.shape, dtype=np.int64), {}
            resonances = []
            for index, element in np.ndenumerate(grid):
                kind = _text(element["type"]) if element.dtype.names and "type" in element.dtype.names else ""
                if kind not in keys:
                    keys[kind] = len(structs)
                    structs.append({"type": kind})
                codes[index] = keys[kind]
                if kind == "LorentzCell":
                    resonances.extend(np.ravel(_unwrap(element["oscillator"])).astype(float).tolist())
                elif kind not in ("DielectricECell", "PMLCell"):
                    refuse("%s element %s has type %r, which tavrel does not implement" %
                           (name, index, kind))
                    return
            w = types.SimpleNamespace(role=role, shape=grid.shape, two_d=role != "antenna",
                                      map_name=name, pml_faces={}, regions=[],
                                      probes=[], resonances=resonances)
            key = name + "_outputIndices"
            if key in data:
                idx = np.trunc(np.asarray(data[key], dtype=float)).astype(int)
                if idx.ndim != 2 or idx.shape[0] != 3:
                    refuse("%s must be a 3 by P matrix, not %s" % (key, idx.shape))
                else:
                    w.probes = [(None, None, tuple(col)) for col in idx.T]
            setattr(self.case, role, w)
            worlds.append(w)
            self.maps[role] = CellOfStructs(codes, structs)
            self.pml_mask[role] = self.kinds(role) == "PMLCell"
            self.counts[role] = _count_pmls(self.pml_mask[role])
        self.case.worlds = worlds
        if self.case.layer.shape[1] != 1 or self.case.wire.shape[1] != 1:
            refuse("the layer and wire maps must be one cell thick in y")
            return
        self._check_source_rows(refuse)
        self._align(refuse, warn)
        if self.alignment is not None:
            self._frames()
            self._check_receivers(refuse)
        for w in worlds:
            self._place_probes(w, refuse)
        limit = self.case.stability_limit()
        if dt > limit:
            warn("time step: delT = %g s is above the 3-D stability limit %g s; the fields "
                 "will grow without bound" % (dt, limit))
        for w in worlds:
            if any(r * dt >= 2 for r in w.resonances):
                warn("%s world: a Lorentz pole's resonance times delT is 2 or more; its update "
                     "is unstable" % w.role)


def check_file(path):
    """(Report, FileBuilt) for an existing MAT-file."""
    built = FileBuilt(path)
    return built.report, built
