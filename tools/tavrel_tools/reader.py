"""Reading tavrel's probe files.

A probe file (layer.out, wire.out, antenna.out) has no header: after every time step, one record
of six little-endian doubles Ex, Ey, Ez, Hx, Hy, Hz per probe, in probe order. The number of
probes, the time step and the probe cells come from the MAT-file that the run used.

    out = read_output("run/antenna.out", "case.mat")
    out.data.shape            # (steps, probes, 6), memory-mapped
    out["Ey"][:, 0]           # Ey of probe 0 after every step
    out.time                  # seconds at which E was sampled; out.time_h for H

The reader checks that the file fits the case: a whole number of steps of P records, and as many
steps as the case's source has samples. A file read with the wrong case, or with the wrong probe
count, raises OutputError saying what was expected.
"""
import json
import os
import warnings

import numpy as np
import scipy.io

from .case import MAP_NAMES, META_NAME, OUTPUT_FILES

COMPONENTS = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")
RECORD = np.dtype("<f8")
WORLD_OF_FILE = {v: k for k, v in OUTPUT_FILES.items()}

# Where each component sits in its cell, in cell steps from the cell's low corner.
YEE_OFFSETS = {"Ex": (0.5, 0, 0), "Ey": (0, 0.5, 0), "Ez": (0, 0, 0.5),
               "Hx": (0, 0.5, 0.5), "Hy": (0.5, 0, 0.5), "Hz": (0.5, 0.5, 0)}


class OutputError(ValueError):
    """A probe file that does not fit the case (or probe count) it is read with."""


class LabelError(KeyError, ValueError):
    """An unknown component or probe; the message names the valid ones."""

    def __str__(self):
        return str(self.args[0])


def _plural(n, word):
    return "%d %s%s" % (n, word, "" if n == 1 else "s")


class CaseFile:
    """What the readers need from a run's MAT-file: steps, source, probe cells, metadata."""

    def __init__(self, path):
        self.path = path
        names = [name for name, _, _ in scipy.io.whosmat(path)]
        wanted = [n for n in ("delX", "delY", "delZ", "delT", "source", "TE", META_NAME)
                  if n in names]
        wanted += [MAP_NAMES[r] + "_outputIndices" for r in MAP_NAMES
                   if MAP_NAMES[r] + "_outputIndices" in names]
        values = scipy.io.loadmat(path, variable_names=wanted, squeeze_me=False)
        self.shapes = {name: shape for name, shape, _ in scipy.io.whosmat(path)}

        def scalar(name, default=None):
            return float(np.ravel(values[name])[0]) if name in values else default

        self.delta = tuple(scalar(n, 0.0) for n in ("delX", "delY", "delZ"))
        self.dt = scalar("delT", 0.0)
        self.mode = "TE" if scalar("TE", 1.0) > 0 else "TM"
        self.source = np.ravel(values["source"]) if "source" in values else np.zeros(0)
        # A run takes one step per source sample.
        self.steps = self.source.size if "source" in values else None
        self.meta = None
        if META_NAME in values:
            text = values[META_NAME]
            text = text if isinstance(text, str) else "".join(np.ravel(text).tolist())
            self.meta = json.loads(text)
        self.probes = {}
        for role, name in MAP_NAMES.items():
            key = name + "_outputIndices"
            if key in values:
                idx = np.trunc(np.asarray(values[key], dtype=float)).astype(int)
                self.probes[role] = [tuple(col) for col in idx.reshape(3, -1).T]
            else:
                self.probes[role] = None

    def world_shape(self, role):
        """The map's extents; a map in the compact form has those of its index."""
        name = MAP_NAMES[role]
        shape = self.shapes.get(name, self.shapes.get(name + "_index"))
        return tuple(shape) if shape is not None else None

    def probe_labels(self, role):
        if self.meta and role in self.meta["worlds"]:
            return [p["label"] for p in self.meta["worlds"][role]["probes"]]
        cells = self.probes.get(role) or []
        return ["p%d" % i for i in range(len(cells))]

    def probe_positions(self, role):
        """Centres of the probe cells in the case's frame (metres), or None without metadata."""
        if not self.meta or not self.probes.get(role):
            return None
        origin = self.meta["worlds"][role]["origin"]
        d = self.meta["delta"]
        two_d = role != "antenna"
        positions = []
        for idx in self.probes[role]:
            p = [(i + 0.5 - o) * step for i, o, step in zip(idx, origin, d)]
            if two_d:
                p[1] = 0.0
            positions.append(tuple(p))
        return positions


def load_case(path):
    return CaseFile(path)


class Output:
    """One probe file as an array of shape (steps, probes, 6) with labels and axes."""

    components = COMPONENTS

    def __init__(self, path, case, world, probes, partial=False):
        self.path = path
        self.case = case
        self.world = world
        self.probe_cells = probes
        count = len(probes)
        steps = _steps_in(path, count, case, partial)
        if steps == 0:
            self.data = np.zeros((0, count, 6))
        else:
            self.data = np.memmap(path, dtype=RECORD, mode="r", shape=(steps, count, 6))
        dt = case.dt if case is not None else 0.0
        # Record s holds the fields after step s + 1: E advanced s + 1 times, H half a step later.
        self.time = (np.arange(steps) + 1.0) * dt
        self.time_h = self.time + 0.5 * dt
        self.labels = case.probe_labels(world) if case is not None else [
            "p%d" % i for i in range(count)]
        self.positions = case.probe_positions(world) if case is not None else None

    @property
    def steps(self):
        return self.data.shape[0]

    def __getitem__(self, component):
        """All probes' values of one component: array (steps, probes)."""
        return self.data[:, :, _component(component)]

    def probe(self, which):
        """The index of a probe given by label or number."""
        if isinstance(which, str):
            if which in self.labels:
                return self.labels.index(which)
            raise LabelError("%s has no probe labelled %r; its probes are %s" % (
                self.path, which, ", ".join(repr(lab) for lab in self.labels) or "none"))
        index = int(which)
        if not 0 <= index < len(self.labels):
            raise LabelError("%s has no probe %d; its %s are numbered 0 to %d" % (
                self.path, index, _plural(len(self.labels), "probe"), len(self.labels) - 1)
                if self.labels else "%s has no probes" % self.path)
        return index

    def series(self, component, probe=0):
        return np.asarray(self.data[:, self.probe(probe), _component(component)])


def _component(name):
    if name not in COMPONENTS:
        raise LabelError("no component %r; the components are %s" % (name, ", ".join(COMPONENTS)))
    return COMPONENTS.index(name)


def _steps_in(path, probes, case, partial):
    """The number of whole steps the file holds; OutputError if it does not fit the case.
    partial: a run that is still going or was stopped may hold fewer steps than the case runs,
    and end inside a step (those bytes are left out, with a warning)."""
    size = os.path.getsize(path)
    step = RECORD.itemsize * 6 * probes
    expected = case.steps if case is not None else None
    against = (", but the case %s runs %s (its source length): read the file with the MAT-file "
               "its run used" % (case.path, _plural(expected, "step"))
               if expected is not None else "")
    if probes == 0:
        if size:
            owner = ("the case %s has no probes in this world" % case.path if case is not None
                     else "0 probes were given")
            raise OutputError("%s: %d bytes, but %s, so the file should be empty"
                              % (path, size, owner))
        return 0
    steps, rest = divmod(size, step)
    if rest and not partial:
        raise OutputError("%s: %d bytes are not a whole number of steps of %s (%d bytes a "
                          "step; they make %s and %d bytes)%s" % (
                              path, size, _plural(probes, "probe"), step, _plural(steps, "step"),
                              rest, against))
    if rest:
        warnings.warn("%s: %d bytes at its end do not make a whole step; ignored" % (path, rest))
    if expected is not None and (steps > expected or (steps < expected and not partial)):
        raise OutputError("%s: %d bytes hold %s of %s (%d bytes a step)%s" % (
            path, size, _plural(steps, "step"), _plural(probes, "probe"), step, against))
    return steps


def read_output(path, case=None, world=None, probes=None, partial=False):
    """Reads a probe file.

    case: the MAT-file path the run used (or a CaseFile); it gives the probe count, the time
    step, the number of steps and the probe cells. world: "layer", "wire" or "antenna"; by default
    taken from the file name. probes: the number of probes, when no case file is given.
    partial: accept a file of a run still going or stopped early (fewer steps than the case).
    Raises OutputError when the file does not fit the case or the probe count.
    """
    if world is None:
        world = WORLD_OF_FILE.get(os.path.basename(path))
        if world is None:
            raise ValueError("cannot tell the world from %r; pass world=" % path)
    if isinstance(case, (str, os.PathLike)):
        case = CaseFile(case)
    if case is not None:
        cells = case.probes.get(world) or []
    elif probes is not None:
        cells = [None] * int(probes)
    else:
        raise ValueError("give the case's MAT-file or the number of probes")
    return Output(path, case, world, cells, partial)
