"""The rules that the program's request variables ("snapshots", "spectra") share, as it applies
them: the element's fields, its name, world, components and region, and a refusal that names the
element in the program's words ("Snapshot 2 (mid) of snapshots: ...")."""
import math
import re

import numpy as np

WORLDS = ("layer", "wire", "antenna")
AXES = ("x", "y", "z")
COMPONENTS = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")
GROUPS = {"E": COMPONENTS[:3], "H": COMPONENTS[3:]}


def shown(value):
    """User text and numbers as the program's messages show them."""
    if isinstance(value, str):  # cut after 40 characters, counted as the program counts them
        out = "".join(c if " " <= c <= "~" else "?" for c in value[:40])
        return out + "..." if len(out) == 40 and len(value.encode()) > 40 else out
    return "%.15g" % value


def given(fields, key):
    """A field's value, or None when it is not given or empty (as the program reads it)."""
    value = fields.get(key)
    if value is None or (value == "" if isinstance(value, str) else np.size(value) == 0):
        return None
    return value


class Refused(Exception):
    def __init__(self, element, reason):
        self.name = element.name
        super().__init__("%s %d (%s) of %s: %s" % (element.title, element.position, element.name,
                                                  element.variable, reason))


def refusals(requests, check):
    """One sentence per request that check(element, names before) refuses (Refused); check
    returns the accepted request's name."""
    found, names = [], []
    for position, request in enumerate(requests, start=1):
        try:
            names.append(check(request.fields(), position, names))
        except Refused as e:
            found.append(str(e))
            names.append(e.name)
    return found


class Element:
    """Element `position` (from 1) of a request variable, its fields as the program reads them.
    title, variable: "Snapshot", "snapshots"; its name defaults to the variable's singular and
    the position ("snapshot2")."""

    def __init__(self, fields, position, title, variable):
        self.fields, self.position = fields, position
        self.title, self.variable = title, variable
        self.name = "%s%d" % (title.lower(), position)

    def refuse(self, reason, *args):
        raise Refused(self, reason % args)

    def given(self, key):
        return given(self.fields, key)

    def required(self, key):
        value = self.given(key)
        if value is None:
            self.refuse("field %s is missing.", key)
        return value

    def text(self, key, value):
        if not isinstance(value, str):
            self.refuse("field %s holds %s, not text.", key, "numbers")
        return value

    def reals(self, key, value):
        if isinstance(value, str):
            self.refuse("field %s holds %s, not real numbers.", key, "text")
        return np.ravel(np.asarray(value, dtype=float))

    def whole(self, key, value):
        values = self.reals(key, value)
        if values.size != 1:
            self.refuse("field %s holds %d numbers, not one.", key, values.size)
        v = float(values[0])
        if not (math.isfinite(v) and v == math.trunc(v)):
            self.refuse("%s must be a whole number, not %s.", key, shown(v))
        return v

    def triple(self, key, value):
        values = self.reals(key, value)
        if values.size != 3:
            self.refuse("field %s holds %d numbers, not 3 (x, y, z).", key, values.size)
        for axis, v in enumerate(values):
            if not (math.isfinite(v) and v == math.trunc(v)):
                self.refuse("%s %s must be a whole number, not %s.", key, AXES[axis], shown(v))
        return [float(v) for v in values]

    def take_name(self, before):
        """The name given (or the default), unique among the names before."""
        name = self.given("name")
        if name is not None:
            name = self.text("name", name)
            if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", name):
                self.refuse("name \"%s\" must be letters, digits and underscores, starting with "
                            "a letter.", shown(name))
            self.name = name
        if self.name in before:
            self.refuse("%s %d has the same name.", self.title.lower(),
                        before.index(self.name) + 1)

    def world(self):
        world = self.text("world", self.required("world"))
        if world not in WORLDS:
            self.refuse("world \"%s\" is not layer, wire or antenna.", shown(world))
        return world

    def components(self):
        components = self.text("components", self.required("components"))
        chosen = set()
        tokens = re.split(r"[ ,]+", components.strip(" ,")) if components.strip(" ,") else []
        for token in tokens:
            adds = set(GROUPS.get(token, (token,) if token in COMPONENTS else ()))
            if not adds:
                self.refuse("components \"%s\": %s is not one of Ex Ey Ez Hx Hy Hz, E or H.",
                            shown(components), shown(token))
            if chosen & adds:
                twice = next(c for c in COMPONENTS if c in chosen & adds)
                self.refuse("components \"%s\" names %s twice.", shown(components), twice)
            chosen |= adds
        if not chosen:
            self.refuse("components \"%s\" names no component.", shown(components))
        return components

    def cell(self, what, axis, value, shape, plane_world):
        """A cell index along axis inside a world of that shape."""
        if not 0 <= value < shape[axis]:
            self.refuse("%s %s = %s is outside the world's %s = 0 .. %d%s.", what, AXES[axis],
                        shown(value), AXES[axis], shape[axis] - 1,
                        " (a 2-D world has y = 0 only)" if plane_world and axis == 1 else "")
        return int(value)

    def axis_of(self, plane):
        plane = self.text("plane", plane)
        if plane not in AXES:
            self.refuse("plane \"%s\" is not x, y or z.", shown(plane))
        return AXES.index(plane)

    def region(self, shape, plane_world):
        """A plane with its index, a box (first, last), or neither: the whole world."""
        plane, index = self.given("plane"), self.given("index")
        first, last = self.given("first"), self.given("last")
        if plane is not None and (first is not None or last is not None):
            self.refuse("gives both a plane and a box (first, last); give one of them.")
        if index is not None and plane is None:
            self.refuse("field index is given without plane.")
        if first is not None and last is None:
            self.refuse("field first is given without last.")
        if last is not None and first is None:
            self.refuse("field last is given without first.")
        if plane is not None:
            axis = self.axis_of(plane)
            if index is None:
                self.refuse("plane %s has no index.", AXES[axis])
            self.cell("plane", axis, self.whole("index", index), shape, plane_world)
        elif first is not None:
            lo, hi = self.triple("first", first), self.triple("last", last)
            for a in range(3):
                if (self.cell("first", a, lo[a], shape, plane_world) >
                        self.cell("last", a, hi[a], shape, plane_world)):
                    self.refuse("first %s = %d is after last %s = %d.", AXES[a], lo[a], AXES[a],
                                hi[a])
