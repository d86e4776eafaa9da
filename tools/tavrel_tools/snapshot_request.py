"""Field snapshot requests: the "snapshots" variable of a case.

Each request names a world, its components, a region (a plane, a box of cells or the whole world)
and how often a frame is written. The program checks every request before its first step and
writes the frames to snapshots.h5 (with snapshots.xdmf beside it); tavrel_tools.snapshots reads
them back. Cell indices count from 0, as the probe indices do; steps count as the probe records do
(step n: the fields after the n-th time step).
"""

import numpy as np

from . import request_rules
from .request_rules import AXES, WORLDS, shown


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
    return request_rules.refusals(
        requests, lambda fields, position, before: _checked(fields, position, shapes, length,
                                                            before))


def _checked(fields, position, shapes, length, before):
    """The series' name when the program accepts the request; Refused otherwise."""
    e = request_rules.Element(fields, position, "Snapshot", "snapshots")
    e.take_name(before)
    world = e.world()
    e.components()
    e.region(shapes[world], world != "antenna")

    every = e.whole("every", e.required("every"))
    if every < 1:
        e.refuse("every must be at least 1, not %s.", shown(every))
    start_given, stop_given = e.given("start"), e.given("stop")
    start = e.whole("start", start_given) if start_given is not None else every
    stop = e.whole("stop", stop_given) if stop_given is not None else length
    if start < 1:
        e.refuse("start must be at least 1, not %s.", shown(start))
    if stop > length:
        e.refuse("stop %s is beyond the source length, %d.", shown(stop), length)
    if start > stop:
        e.refuse("start %s%s is after stop %s%s.", shown(start),
                 "" if start_given is not None else " (every, by default)", shown(stop),
                 "" if stop_given is not None else " (the source length, by default)")
    return e.name
