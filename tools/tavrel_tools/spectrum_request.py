"""Spectrum requests: the "spectra" variable of a case.

A request asks the run to accumulate, over its time loop, the Fourier transform of field
components at chosen frequencies: over a box of cells (kind "fields", a DFT of the fields) or on a
plane, where the run forms the net power flow through it (kind "flux"). The program checks every
request before its first step and writes the sums to spectra.h5; tavrel_tools.spectra reads them
back. Cell indices count from 0, as the probe and snapshot indices do.
"""
import math
import re

import numpy as np

from .snapshot_request import (AXES, COMPONENTS, GROUPS, WORLDS, _given, _shown, cell_of_requests,
                               region_fields)

KINDS = ("fields", "flux")


class SpectrumRequest:
    """One request. kind: "fields" or "flux"; frequencies in Hz (one number or a sequence).

    fields: components ("Ey", "E H", ...) and plane=(axis, index) or box=((x0, y0, z0), (x1, y1,
    z1)) in cells, inclusive, or neither (the whole world).
    flux: plane=(axis, index), required, and optionally box, the rectangle on the plane (its two
    corners' values along the plane's axis equal to index); no components."""

    def __init__(self, kind, world, frequencies, components=None, plane=None, box=None,
                 name=None):
        if kind not in KINDS:
            raise ValueError('kind must be "fields" or "flux", not %r' % (kind,))
        if world not in WORLDS:
            raise ValueError("world must be one of %s, not %r" % (", ".join(WORLDS), world))
        if plane is not None and (len(plane) != 2 or plane[0] not in AXES):
            raise ValueError('plane must be (axis, index) with axis "x", "y" or "z"')
        if box is not None and (len(box) != 2 or any(len(corner) != 3 for corner in box)):
            raise ValueError("box must be ((x0, y0, z0), (x1, y1, z1))")
        if kind == "fields":
            if components is None:
                raise ValueError("a fields spectrum needs its components, e.g. \"Ey\" or \"E\"")
            if plane is not None and box is not None:
                raise ValueError("give a plane or a box, not both")
        else:
            if components is not None:
                raise ValueError("a flux spectrum takes no components: the plane's tangential E "
                                 "and H are its own")
            if plane is None:
                raise ValueError("a flux spectrum needs its plane, (axis, index)")
        frequencies = np.atleast_1d(np.asarray(frequencies, dtype=float)).ravel()
        if frequencies.size == 0:
            raise ValueError("give at least one frequency")
        self.kind = kind
        self.world = world
        self.frequencies = frequencies
        self.components = (None if components is None else components
                           if isinstance(components, str) else " ".join(components))
        self.plane = plane
        self.box = box
        self.name = name

    def fields(self):
        """The struct that the program reads: only the fields that were given."""
        fields = {"kind": self.kind, "world": self.world,
                  "frequencies": self.frequencies.reshape(1, -1)}
        if self.components is not None:
            fields["components"] = self.components
        fields.update(region_fields(self.plane, self.box))
        if self.name is not None:
            fields["name"] = self.name
        return fields


def spectra_variable(requests):
    """The value of the "spectra" variable: a 1 x S cell array of structs."""
    return cell_of_requests(requests)


# ----------------------------------------------------------------------------- command line

def parse_frequencies(text):
    """START..STOP/N (N frequencies from START to STOP, both included) or a comma list."""
    try:
        if ".." in text:
            span, _, count = text.partition("/")
            start, _, stop = span.partition("..")
            count = int(count) if count else 0
            if count < 1:
                raise ValueError
            return np.linspace(float(start), float(stop), count)
        values = [float(v) for v in text.split(",") if v.strip()]
        if not values:
            raise ValueError
        return np.array(values)
    except ValueError:
        raise ValueError("frequencies are START..STOP/N (e.g. 1e14..5e14/41) or a comma list "
                         "(3e14,4e14), not %r" % text) from None


def _plane(text, what):
    axis, _, index = text.partition("=")
    try:
        if axis not in AXES:
            raise ValueError
        return (axis, int(index))
    except ValueError:
        raise ValueError("a %s's plane is AXIS=INDEX, e.g. z=40, not %r" % (what, text)) from None


def _name(text, what):
    if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", text):
        raise ValueError("a %s's NAME is letters, digits and underscores, starting with a "
                         "letter, not %r" % (what, text))
    return text


def parse_dft(text):
    """A fields request from the command line: WORLD:COMPONENTS:FREQUENCIES[:AXIS=INDEX[:NAME]],
    e.g. layer:Ey:2e14..4e14/21 (the whole layer world) or layer:Ey,Hx:3e14:y=0:mid."""
    parts = text.split(":")
    if len(parts) not in (3, 4, 5):
        raise ValueError("a DFT is WORLD:COMPONENTS:FREQUENCIES[:AXIS=INDEX[:NAME]], not %r"
                         % text)
    world, components, frequencies = parts[:3]
    plane = _plane(parts[3], "DFT") if len(parts) > 3 else None
    name = _name(parts[4], "DFT") if len(parts) > 4 else None
    return SpectrumRequest("fields", world, parse_frequencies(frequencies),
                           components=components.replace(",", " "), plane=plane, name=name)


def parse_flux(text):
    """A flux request from the command line: WORLD:AXIS=INDEX:FREQUENCIES[:NAME], e.g.
    layer:z=40:1e14..5e14/41:below."""
    parts = text.split(":")
    if len(parts) not in (3, 4):
        raise ValueError("a flux is WORLD:AXIS=INDEX:FREQUENCIES[:NAME], not %r" % text)
    name = _name(parts[3], "flux") if len(parts) > 3 else None
    return SpectrumRequest("flux", parts[0], parse_frequencies(parts[2]),
                           plane=_plane(parts[1], "flux"), name=name)


# ----------------------------------------------------------------------------- checking

def refusals(requests, shapes, dt):
    """What the program refuses in a list of requests, one sentence per request refused
    ("Spectrum 2 (below) of spectra: ..."; the program ends at the first and adds
    " Exiting..."). shapes: each world's (nx, ny, nz) by name; dt: the time step, which sets the
    highest frequency, 1/(2 dt)."""
    found, names = [], []
    for position, request in enumerate(requests, start=1):
        try:
            names.append(_checked(request.fields(), position, shapes, dt, names))
        except _Refused as e:
            found.append(str(e))
            names.append(e.name)
    return found


class _Refused(Exception):
    def __init__(self, position, name, reason):
        self.name = name
        super().__init__("Spectrum %d (%s) of spectra: %s" % (position, name, reason))


def _checked(fields, position, shapes, dt, before):
    """The request's name when the program would accept it; _Refused otherwise. The rules and
    their order are the program's."""
    name = "spectrum%d" % position

    def refuse(reason, *args):
        raise _Refused(position, name, reason % args)

    def text(key, value):
        if not isinstance(value, str):
            refuse("field %s holds %s, not text.", key, "numbers")
        return value

    def required(key):
        value = _given(fields, key)
        if value is None:
            refuse("field %s is missing.", key)
        return value

    def reals(key, value):
        if isinstance(value, str):
            refuse("field %s holds %s, not real numbers.", key, "text")
        return np.ravel(np.asarray(value, dtype=float))

    def whole(key, value):
        values = reals(key, value)
        if values.size != 1:
            refuse("field %s holds %d numbers, not one.", key, values.size)
        v = float(values[0])
        if not (math.isfinite(v) and v == math.trunc(v)):
            refuse("%s must be a whole number, not %s.", key, _shown(v))
        return v

    def triple(key, value):
        values = reals(key, value)
        if values.size != 3:
            refuse("field %s holds %d numbers, not 3 (x, y, z).", key, values.size)
        for axis, v in enumerate(values):
            if not (math.isfinite(v) and v == math.trunc(v)):
                refuse("%s %s must be a whole number, not %s.", key, AXES[axis], _shown(v))
        return [float(v) for v in values]

    given_name = _given(fields, "name")
    if given_name is not None:
        given_name = text("name", given_name)
        if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", given_name):
            refuse("name \"%s\" must be letters, digits and underscores, starting with a "
                   "letter.", _shown(given_name))
        name = given_name
    if name in before:
        refuse("spectrum %d has the same name.", before.index(name) + 1)

    kind = text("kind", required("kind"))
    if kind not in KINDS:
        refuse("kind \"%s\" is not fields or flux.", _shown(kind))
    world = text("world", required("world"))
    if world not in WORLDS:
        refuse("world \"%s\" is not layer, wire or antenna.", _shown(world))
    plane_world = world != "antenna"
    shape = shapes[world]

    highest = 1.0 / (2.0 * dt)
    for k, f in enumerate(reals("frequencies", required("frequencies")), start=1):
        if not math.isfinite(f):
            refuse("frequency %d is %s, not a finite number.", k, _shown(f))
        if f < 0:
            refuse("frequency %d, %s Hz, is below 0.", k, _shown(f))
        if not f < highest:
            refuse("frequency %d, %s Hz, is not below 1/(2 delT) = %s Hz, the highest frequency "
                   "the time step samples.", k, _shown(f), _shown(highest))

    def cell(what, axis, value):
        if not 0 <= value < shape[axis]:
            refuse("%s %s = %s is outside the world's %s = 0 .. %d%s.", what, AXES[axis],
                   _shown(value), AXES[axis], shape[axis] - 1,
                   " (a 2-D world has y = 0 only)" if plane_world and axis == 1 else "")
        return int(value)

    def axis_of(plane):
        plane = text("plane", plane)
        if plane not in AXES:
            refuse("plane \"%s\" is not x, y or z.", _shown(plane))
        return AXES.index(plane)

    plane, index = _given(fields, "plane"), _given(fields, "index")
    first, last = _given(fields, "first"), _given(fields, "last")
    if kind == "fields":
        components = text("components", required("components"))
        chosen = set()
        tokens = re.split(r"[ ,]+", components.strip(" ,")) if components.strip(" ,") else []
        for token in tokens:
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
        if plane is not None and (first is not None or last is not None):
            refuse("gives both a plane and a box (first, last); give one of them.")
        if index is not None and plane is None:
            refuse("field index is given without plane.")
        if first is not None and last is None:
            refuse("field first is given without last.")
        if last is not None and first is None:
            refuse("field last is given without first.")
        if plane is not None:
            axis = axis_of(plane)
            if index is None:
                refuse("plane %s has no index.", AXES[axis])
            cell("plane", axis, whole("index", index))
        elif first is not None:
            lo, hi = triple("first", first), triple("last", last)
            for a in range(3):
                if cell("first", a, lo[a]) > cell("last", a, hi[a]):
                    refuse("first %s = %d is after last %s = %d.", AXES[a], lo[a], AXES[a],
                           hi[a])
        return name

    if _given(fields, "components") is not None:
        refuse("a flux request takes no components: it uses the plane's in-plane E and H.")
    axis = axis_of(required("plane"))
    letter = AXES[axis]
    if plane_world and axis == 1:
        refuse("a flux plane in a 2-D world (y = 0 only) is an x or a z plane, not y.")
    if index is None:
        refuse("plane %s has no index.", letter)
    at = cell("plane", axis, whole("index", index))
    if at < 1:
        refuse("a flux plane lies at %s = 1 or above, not %s = 0: it takes its H from the cells "
               "on both sides of it.", letter, letter)
    if first is not None and last is None:
        refuse("field first is given without last.")
    if last is not None and first is None:
        refuse("field last is given without first.")
    if first is not None:
        lo, hi = triple("first", first), triple("last", last)
        for key, corner in (("first", lo), ("last", hi)):
            if corner[axis] != at:
                refuse("%s %s = %s does not lie on the plane %s = %d.", key, letter,
                       _shown(corner[axis]), letter, at)
        for a in range(3):
            if a != axis and cell("first", a, lo[a]) > cell("last", a, hi[a]):
                refuse("first %s = %d is after last %s = %d.", AXES[a], lo[a], AXES[a], hi[a])
    return name
