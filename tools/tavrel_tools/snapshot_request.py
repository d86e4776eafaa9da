"""Field snapshot requests: the "snapshots" variable of a case.

Each request names a world, its components, a region (a plane, a box of cells or the whole world)
and how often a frame is written. The program checks every request before its first step and
writes the frames to snapshots.h5 (with snapshots.xdmf beside it); tavrel_tools.snapshots reads
them back. Cell indices count from 0, as the probe indices do; steps count as the probe records do
(step n: the fields after the n-th time step).
"""
import math
import re

import numpy as np

WORLDS = ("layer", "wire", "antenna")
AXES = ("x", "y", "z")
COMPONENTS = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")
GROUPS = {"E": COMPONENTS[:3], "H": COMPONENTS[3:]}


class SnapshotRequest:
    """One series of frames. plane: ("x" | "y" | "z", index); box: ((x0, y0, z0), (x1, y1, z1)),
    inclusive; neither: the whole world. start defaults to every, stop to the last step."""

    def __init__(self, world, components, every, plane=None, box=None, start=None, stop=None,
                 name=None):
        if world not in WORLDS:
            raise ValueError("world must be one of %s, not %r" % (", ".join(WORLDS), world))
        if plane is not None and box is not None:
            raise ValueError("give a plane or a box, not both")
        if plane is not None and (len(plane) != 2 or plane[0] not in AXES):
            raise ValueError('plane must be (axis, index) with axis "x", "y" or "z"')
        if box is not None and (len(box) != 2 or any(len(corner) != 3 for corner in box)):
            raise ValueError("box must be ((x0, y0, z0), (x1, y1, z1))")
        self.world = world
        self.components = (components if isinstance(components, str)
                           else " ".join(components))
        self.every = every
        self.plane = plane
        self.box = box
        self.start = start
        self.stop = stop
        self.name = name

    def fields(self):
        """The struct that the program reads: only the fields that were given."""
        fields = {"world": self.world, "components": self.components,
                  "every": float(self.every)}
        fields.update(region_fields(self.plane, self.box))
        for key in ("start", "stop"):
            if getattr(self, key) is not None:
                fields[key] = float(getattr(self, key))
        if self.name is not None:
            fields["name"] = self.name
        return fields


def region_fields(plane, box):
    """A request's region as the program reads it: plane and index, first and last, or none."""
    fields = {}
    if plane is not None:
        fields["plane"] = plane[0]
        fields["index"] = float(plane[1])
    if box is not None:
        fields["first"] = np.array(box[0], dtype=float).reshape(3, 1)
        fields["last"] = np.array(box[1], dtype=float).reshape(3, 1)
    return fields


def cell_of_requests(requests):
    """A request variable's value: a 1 x S cell array of the requests' structs."""
    cell = np.empty((1, len(requests)), dtype=object)
    for k, request in enumerate(requests):
        cell[0, k] = request.fields()
    return cell


def snapshots_variable(requests):
    """The value of the "snapshots" variable."""
    return cell_of_requests(requests)


def parse_cli(text):
    """A request from the command line: WORLD:COMPONENTS:EVERY[:AXIS=INDEX], e.g. layer:Ey:20
    (the whole layer world every 20 steps) or antenna:Ez,Hx:10:z=20."""
    parts = text.split(":")
    if len(parts) not in (3, 4):
        raise ValueError("a snapshot is WORLD:COMPONENTS:EVERY[:AXIS=INDEX], not %r" % text)
    world, components, every = parts[:3]
    try:
        every = int(every)
    except ValueError:
        raise ValueError("a snapshot's EVERY must be a whole number of steps, not %r" % every)
    plane = None
    if len(parts) == 4:
        axis, _, index = parts[3].partition("=")
        try:
            plane = (axis, int(index))
        except ValueError:
            raise ValueError("a snapshot's plane is AXIS=INDEX, e.g. z=20, not %r" % parts[3])
    return SnapshotRequest(world, components.replace(",", " "), every, plane=plane)


# ----------------------------------------------------------------------------- checking

def refusals(requests, shapes, length):
    """What the program refuses in a list of requests, one sentence per request it refuses, in
    the program's own words ("Snapshot 2 (mid) of snapshots: ..."; the program ends at the first
    and adds " Exiting..."). shapes: each world's (nx, ny, nz) by name; length: the number of
    source samples. The rules are the program's, in its order."""
    found, names = [], []
    for position, request in enumerate(requests, start=1):
        try:
            names.append(_checked(request.fields(), position, shapes, length, names))
        except _Refused as e:
            found.append(str(e))
            names.append(e.name)
    return found


class _Refused(Exception):
    def __init__(self, position, name, reason):
        self.name = name
        super().__init__("Snapshot %d (%s) of snapshots: %s" % (position, name, reason))


def _shown(value):
    """User text and numbers as the program's messages show them."""
    if isinstance(value, str):  # cut after 40 characters, counted as the program counts them
        out = "".join(c if " " <= c <= "~" else "?" for c in value[:40])
        return out + "..." if len(out) == 40 and len(value.encode()) > 40 else out
    return "%.15g" % value


def _given(fields, key):
    """A field's value, or None when it is not given or empty (as the program reads it)."""
    value = fields.get(key)
    if value is None or (value == "" if isinstance(value, str) else np.size(value) == 0):
        return None
    return value


def _checked(fields, position, shapes, length, before):
    """The series' name when the program accepts the request; _Refused otherwise."""
    name = "snapshot%d" % position

    def refuse(reason, *args):
        raise _Refused(position, name, reason % args)

    def text(key, value):
        if not isinstance(value, str):
            refuse("field %s holds %s, not text.", key, "numbers")
        return value

    def whole(key, value):
        values = np.ravel(np.asarray(value, dtype=float))
        if values.size != 1:
            refuse("field %s holds %d numbers, not one.", key, values.size)
        v = float(values[0])
        if not (math.isfinite(v) and v == math.trunc(v)):
            refuse("%s must be a whole number, not %s.", key, _shown(v))
        return v

    def required(key):
        value = _given(fields, key)
        if value is None:
            refuse("field %s is missing.", key)
        return value

    given_name = _given(fields, "name")
    if given_name is not None:
        given_name = text("name", given_name)
        if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", given_name):
            refuse("name \"%s\" must be letters, digits and underscores, starting with a "
                   "letter.", _shown(given_name))
        name = given_name
    if name in before:
        refuse("snapshot %d has the same name.", before.index(name) + 1)

    world = text("world", required("world"))
    if world not in WORLDS:
        refuse("world \"%s\" is not layer, wire or antenna.", _shown(world))

    components = text("components", required("components"))
    chosen = set()
    for token in re.split(r"[ ,]+", components.strip(" ,")) if components.strip(" ,") else []:
        adds = set(GROUPS.get(token, (token,) if token in COMPONENTS else ()))
        if not adds:
            refuse("components \"%s\": %s is not one of Ex Ey Ez Hx Hy Hz, E or H.",
                   _shown(components), _shown(token))
        if chosen & adds:
            twice = next(c for c in COMPONENTS if c in chosen & adds)
            refuse("components \"%s\" names %s twice.", _shown(components), twice)
        chosen |= adds
    if not chosen:
        refuse("components \"%s\" names no component.", _shown(components))

    shape = shapes[world]

    def cell(what, axis, value):
        if not 0 <= value < shape[axis]:
            refuse("%s %s = %s is outside the world's %s = 0 .. %d%s.", what, AXES[axis],
                   _shown(value), AXES[axis], shape[axis] - 1,
                   " (a 2-D world has y = 0 only)" if world != "antenna" and axis == 1 else "")

    plane, index = _given(fields, "plane"), _given(fields, "index")
    first, last = _given(fields, "first"), _given(fields, "last")
    if plane is not None and (first is not None or last is not None):
        refuse("gives both a plane and a box (first, last); give one of them.")
    if index is not None and plane is None:
        refuse("field index is given without plane.")
    if first is not None and last is None:
        refuse("field first is given without last.")
    if last is not None and first is None:
        refuse("field last is given without first.")
    if plane is not None:
        plane = text("plane", plane)
        if plane not in AXES:
            refuse("plane \"%s\" is not x, y or z.", _shown(plane))
        if index is None:
            refuse("plane %s has no index.", plane)
        cell("plane", AXES.index(plane), whole("index", index))
    elif first is not None:
        corners = []
        for key, value in (("first", first), ("last", last)):
            values = np.ravel(np.asarray(value, dtype=float))
            if values.size != 3:
                refuse("field %s holds %d numbers, not 3 (x, y, z).", key, values.size)
            for axis, v in enumerate(values):
                if not (math.isfinite(v) and v == math.trunc(v)):
                    refuse("%s %s must be a whole number, not %s.", key, AXES[axis], _shown(v))
            corners.append(values)
        for axis in range(3):
            cell("first", axis, corners[0][axis])
            cell("last", axis, corners[1][axis])
            if corners[0][axis] > corners[1][axis]:
                refuse("first %s = %d is after last %s = %d.", AXES[axis], corners[0][axis],
                       AXES[axis], corners[1][axis])

    every = whole("every", required("every"))
    if every < 1:
        refuse("every must be at least 1, not %s.", _shown(every))
    start_given, stop_given = _given(fields, "start"), _given(fields, "stop")
    start = whole("start", start_given) if start_given is not None else every
    stop = whole("stop", stop_given) if stop_given is not None else length
    if start < 1:
        refuse("start must be at least 1, not %s.", _shown(start))
    if stop > length:
        refuse("stop %s is beyond the source length, %d.", _shown(stop), length)
    if start > stop:
        refuse("start %s%s is after stop %s%s.", _shown(start),
               "" if start_given is not None else " (every, by default)", _shown(stop),
               "" if stop_given is not None else " (the source length, by default)")
    return name
