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

from . import request_rules
from .request_rules import AXES, WORLDS, shown
from .snapshot_request import cell_of_requests, region_fields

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
    return request_rules.refusals(
        requests, lambda fields, position, before: _checked(fields, position, shapes, dt, before))


def _checked(fields, position, shapes, dt, before):
    """The request's name when the program would accept it; Refused otherwise. The rules and
    their order are the program's."""
    e = request_rules.Element(fields, position, "Spectrum", "spectra")
    e.take_name(before)
    kind = e.text("kind", e.required("kind"))
    if kind not in KINDS:
        e.refuse("kind \"%s\" is not fields or flux.", shown(kind))
    world = e.world()
    plane_world = world != "antenna"
    shape = shapes[world]

    highest = 1.0 / (2.0 * dt)
    for k, f in enumerate(e.reals("frequencies", e.required("frequencies")), start=1):
        if not math.isfinite(f):
            e.refuse("frequency %d is %s, not a finite number.", k, shown(f))
        if f < 0:
            e.refuse("frequency %d, %s Hz, is below 0.", k, shown(f))
        if not f < highest:
            e.refuse("frequency %d, %s Hz, is not below 1/(2 delT) = %s Hz, the highest "
                     "frequency the time step samples.", k, shown(f), shown(highest))

    if kind == "fields":
        e.components()
        e.region(shape, plane_world)
        return e.name

    if e.given("components") is not None:
        e.refuse("a flux request takes no components: it uses the plane's in-plane E and H.")
    axis = e.axis_of(e.required("plane"))
    letter = AXES[axis]
    if plane_world and axis == 1:
        e.refuse("a flux plane in a 2-D world (y = 0 only) is an x or a z plane, not y.")
    index, first, last = e.given("index"), e.given("first"), e.given("last")
    if index is None:
        e.refuse("plane %s has no index.", letter)
    at = e.cell("plane", axis, e.whole("index", index), shape, plane_world)
    if at < 1:
        e.refuse("a flux plane lies at %s = 1 or above, not %s = 0: it takes its H from the "
                 "cells on both sides of it.", letter, letter)
    if first is not None and last is None:
        e.refuse("field first is given without last.")
    if last is not None and first is None:
        e.refuse("field last is given without first.")
    if first is not None:
        lo, hi = e.triple("first", first), e.triple("last", last)
        for key, corner in (("first", lo), ("last", hi)):
            if corner[axis] != at:
                e.refuse("%s %s = %s does not lie on the plane %s = %d.", key, letter,
                         shown(corner[axis]), letter, at)
        for a in range(3):
            if (a != axis and e.cell("first", a, lo[a], shape, plane_world) >
                    e.cell("last", a, hi[a], shape, plane_world)):
                e.refuse("first %s = %d is after last %s = %d.", AXES[a], lo[a], AXES[a], hi[a])
    return e.name
