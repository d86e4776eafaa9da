"""Reading tavrel's spectra (spectra.h5; needs h5py, Debian's python3-h5py), and the reflection and
transmission that two runs' flux planes give.

The file holds one group per request, its datasets in it. A "fields" request holds, per component, the transform of
the component over a box of cells at each frequency, a complex array (frequencies, nz, ny, nx), x
fastest; sample [f, k, j, i] lies at (x[i], y[j], z[k]) plus the component's Yee offset. A "flux"
request holds the net power flow through its plane at each frequency and the four tangential
components it was formed from, E1, E2, H1, H2, complex, over the plane's rectangle, H already
brought to E's points (for a z plane Ex, Ey, Hx, Hy; x plane Ey, Ez, Hy, Hz; y plane Ez, Ex, Hz,
Hx); the reader gives them as arrays (frequencies, n2, n1), the rectangle's two axes in the order
x, y, z with the plane's own left out, as the file stores them.

    spectra = read_spectra("run/spectra.h5")
    s = spectra["below"]          # a Spectrum; spectra.names lists them
    s.kind, s.world, s.frequencies
    s.flux                        # flux: (frequencies,), J s (J s/m in a 2-D world)
    s["Ey"]                       # fields: (frequencies, nz, ny, nx), complex, V s/m
    x, y, z = s.positions("Ey")   # where the samples lie, metres
"""

import numpy as np

from .h5files import open_file, text
from .reader import COMPONENTS, YEE_OFFSETS

FORMAT = "tavrel spectra 1"
TANGENTIAL = ("E1", "E2", "H1", "H2")
AXES = "xyz"


class SpectraError(ValueError):
    """A file that is not a spectrum file, or a request or component it does not hold."""


def _complex(values):
    """A dataset read by h5py as complex: its compound of two doubles (r, i) is complex128
    already; another pair of field names is taken in its order (real part first)."""
    values = np.asarray(values)
    if values.dtype.names and len(values.dtype.names) == 2:
        re, im = values.dtype.names
        return values[re].astype(float) + 1j * values[im].astype(float)
    return values.astype(complex)


def _attribute(value):
    """An attribute as plain Python: text as str, one number as a number, else a tuple."""
    if isinstance(value, (bytes, str, np.bytes_, np.str_)) or (
            isinstance(value, np.ndarray) and value.dtype.kind in "SUO"):
        return text(value)
    values = np.ravel(value).tolist()
    return values[0] if len(values) == 1 and np.ndim(value) == 0 else tuple(values)


class Spectrum:
    """One request of a spectrum file: its kind, world, box, frequencies and sums."""

    def __init__(self, name, group, path):
        a = group.attrs
        self.name = name
        self.path = path
        self.attrs = {key: _attribute(a[key]) for key in a}
        self.kind = self.attrs.get("kind", "")
        if self.kind not in ("fields", "flux"):
            raise SpectraError("%s: request %s is of kind %r, not fields or flux" %
                               (path, name, self.kind))
        self.world = self.attrs.get("world", "")
        for key in ("frequencies", "x", "y", "z"):
            if key not in group:
                raise SpectraError("%s: request %s has no dataset %r" % (path, name, key))
        self.frequencies = np.asarray(group["frequencies"][()], dtype=float).ravel()
        self.x, self.y, self.z = (np.asarray(group[k][()], dtype=float).ravel() for k in AXES)

        def vector(key, default):
            return tuple(int(v) for v in np.ravel(a[key]).tolist()) if key in a else default

        def number(key, default):
            return np.ravel(a[key])[0].item() if key in a else default

        self.first = vector("first", (0, 0, 0))
        self.last = vector("last", tuple(f + len(c) - 1 for f, c in
                                         zip(self.first, (self.x, self.y, self.z))))
        self.delta = tuple(float(number(k, np.nan)) for k in ("delX", "delY", "delZ"))
        self.dt = float(number("delT", np.nan))
        self.steps = int(number("steps", 0))
        self.data, self.units, self.offsets, self.time_offsets = {}, {}, {}, {}
        count = len(self.frequencies)
        if self.kind == "fields":
            self._read_fields(group, count)
        else:
            self._read_flux(group, count)

    def _read_fields(self, group, count):
        g = group
        shape = (count, len(self.z), len(self.y), len(self.x))
        self.components = tuple(c for c in COMPONENTS if c in g)
        if not self.components:
            raise SpectraError("%s: request %s holds no component (Ex ... Hz)" %
                               (self.path, self.name))
        for c in self.components:
            d = g[c]
            if d.shape != shape:
                raise SpectraError("%s: request %s component %s has shape %s, not (frequencies, "
                                   "nz, ny, nx) = %s" % (self.path, self.name, c, d.shape, shape))
            self.data[c] = _complex(d[()])
            self.units[c] = (text(d.attrs["units"]) if "units" in d.attrs
                             else "V s/m" if c[0] == "E" else "A s/m")
            offset = d.attrs["offset"] if "offset" in d.attrs else YEE_OFFSETS[c]
            self.offsets[c] = tuple(float(v) for v in np.ravel(offset))
            if "timeOffset" in d.attrs:
                self.time_offsets[c] = float(np.ravel(d.attrs["timeOffset"])[0])

    def _read_flux(self, group, count):
        for key in ("flux",) + TANGENTIAL:
            if key not in group:
                raise SpectraError("%s: request %s (flux) has no dataset %r" %
                                   (self.path, self.name, key))
        self.plane = self.attrs.get("plane", "")
        if self.plane not in AXES:
            raise SpectraError("%s: request %s (flux) has plane %r, not x, y or z" %
                               (self.path, self.name, self.plane))
        self.normal = AXES.index(self.plane)
        self.index = int(self.attrs.get("index", self.first[self.normal]))
        self.direction = self.attrs.get("direction", "+" + self.plane)
        self.flux = np.asarray(group["flux"][()], dtype=float).ravel()
        if self.flux.shape != (count,):
            raise SpectraError("%s: request %s has %d flux values for its %d frequencies" %
                               (self.path, self.name, self.flux.size, count))
        across = [a for a in range(3) if a != self.normal]
        sizes = [len(c) for c in (self.x, self.y, self.z)]
        shape = (count, sizes[across[1]], sizes[across[0]])
        # Stored as the box, (F, nz, ny, nx), one cell deep along the plane's axis.
        box = (count, sizes[2], sizes[1], sizes[0])
        # Which field component each of E1 .. H2 is: E1 and E2 along the two axes that follow
        # the plane's in cyclic order (y, z for an x plane; z, x for y; x, y for z), so that
        # E1 conj(H2) - E2 conj(H1) is the flow towards +axis; H2 lies at E1's points, H1 at
        # E2's. The file's attribute component says so too.
        b, c = (self.normal + 1) % 3, (self.normal + 2) % 3
        names = {"E1": "E" + AXES[b], "E2": "E" + AXES[c], "H1": "H" + AXES[b],
                 "H2": "H" + AXES[c]}
        self.components = tuple(names[k] for k in TANGENTIAL)
        self.names = {}
        for key in TANGENTIAL:
            d = group[key]
            if d.shape not in (box, shape):
                raise SpectraError("%s: request %s dataset %s has shape %s, not (frequencies, "
                                   "nz, ny, nx) = %s" % (self.path, self.name, key, d.shape, box))
            self.names[key] = (text(d.attrs["component"]) if "component" in d.attrs
                               else names[key])
            if self.names[key] != names[key]:
                raise SpectraError("%s: request %s dataset %s is %s; on a %s plane it is %s" % (
                    self.path, self.name, key, self.names[key], self.plane, names[key]))
            self.data[key] = _complex(d[()]).reshape(shape)
            self.units[key] = (text(d.attrs["units"]) if "units" in d.attrs
                               else "V s/m" if key[0] == "E" else "A s/m")
            at = {"E1": "E1", "E2": "E2", "H1": "E2", "H2": "E1"}[key]
            offset = YEE_OFFSETS[names[at]]
            if "offset" in d.attrs:
                offset = d.attrs["offset"]
            self.offsets[key] = tuple(float(v) for v in np.ravel(offset))

    # ------------------------------------------------------------------ access

    def _key(self, key):
        if key in self.data:
            return key
        if self.kind == "flux":
            for k, c in self.names.items():
                if c == key:
                    return k
        held = self.components if self.kind == "fields" else [
            "%s (%s)" % (k, self.names[k]) for k in TANGENTIAL]
        raise SpectraError("request %s has no component %s; it holds %s" %
                           (self.name, key, ", ".join(held)))

    def __getitem__(self, key):
        """fields: a component's array (frequencies, nz, ny, nx); flux: E1, E2, H1 or H2 (or
        the component's own name), (frequencies, n2, n1)."""
        return self.data[self._key(key)]

    def positions(self, key):
        """(x, y, z): the metres at which the samples of a component (or E1 .. H2) lie."""
        offset = self.offsets[self._key(key)]
        return tuple(cells + o * d for cells, o, d in
                     zip((self.x, self.y, self.z), offset, self.delta))

    def frequency_index(self, frequency):
        """The index of the request's frequency nearest to frequency (Hz)."""
        return int(np.argmin(np.abs(self.frequencies - frequency)))

    @property
    def area(self):
        """flux: the area each flux point stands for, the product of the grid steps along the
        plane's two axes; in a 2-D world y is left out (a flow per metre along y). The file's
        own value when it has one."""
        if "area" in self.attrs:
            return float(self.attrs["area"])
        across = [a for a in range(3) if a != self.normal]
        if self.world in ("layer", "wire"):
            across = [a for a in across if a != 1]
        return float(np.prod([self.delta[a] for a in across]))

    def __repr__(self):
        return "<Spectrum %s: %s of the %s world, %d frequencies>" % (
            self.name, self.kind, self.world, len(self.frequencies))


def flow(E1, E2, H1, H2):
    """Re sum(E1 conj(H2) - E2 conj(H1)) over the plane, per frequency: the flow of the four
    tangential components through the plane, without the area."""
    product = E1 * np.conj(H2) - E2 * np.conj(H1)
    return product.reshape(product.shape[0], -1).sum(axis=1).real


class Spectra:
    """Every request of a spectrum file, by name (sorted by name, as HDF5 keeps them)."""

    def __init__(self, path, requests, attrs):
        self.path = path
        self.requests = requests
        self.attrs = attrs

    @property
    def names(self):
        return list(self.requests)

    def __getitem__(self, name):
        if name not in self.requests:
            raise SpectraError("%s has no request %s; its requests: %s" %
                               (self.path, name, ", ".join(self.requests) or "none"))
        return self.requests[name]

    def __iter__(self):
        return iter(self.requests.values())

    def __len__(self):
        return len(self.requests)

    def of_kind(self, kind):
        return [s for s in self if s.kind == kind]


def read_spectra(path="spectra.h5"):
    """Reads every request of a spectrum file; SpectraError (one line) when it is not one."""
    import h5py
    with open_file(path, FORMAT, SpectraError, "a spectrum file") as f:
        attrs = {key: _attribute(f.attrs[key]) for key in f.attrs}
        requests = {}
        for name, group in f.items():
            if isinstance(group, h5py.Group):
                requests[name] = Spectrum(name, group, path)
    return Spectra(path, requests, attrs)


# ----------------------------------------------------------------------------- two runs

def _pair(run, reference):
    """The two flux requests, checked to be the same plane at the same frequencies."""
    for s in (run, reference):
        if s.kind != "flux":
            raise SpectraError("request %s is a %s request, not a flux" % (s.name, s.kind))
    if (run.plane, run.index, run.first, run.last) != (reference.plane, reference.index,
                                                       reference.first, reference.last):
        raise SpectraError("request %s is the plane %s = %d over %s .. %s, its reference's %s = "
                           "%d over %s .. %s: not the same plane" % (
                               run.name, run.plane, run.index, run.first, run.last,
                               reference.plane, reference.index, reference.first,
                               reference.last))
    if not np.array_equal(run.frequencies, reference.frequencies):
        raise SpectraError("request %s and its reference have different frequencies" %
                           run.name)


def transmission(run, reference):
    """T = flux / the reference's flux at each frequency (NaN where the reference has none)."""
    _pair(run, reference)
    return _ratio(run.flux, reference.flux)


def reflection(run, reference):
    """R at each frequency by the two-run method: the reference's fields (the incident wave)
    subtracted from the run's on the plane, the flow of what is left, the scattered wave, against
    the incident flow: R = -flow(run - reference) / flow(reference). A plane above a structure
    that a wave falls on from above sees the reflected wave go up and the incident one down,
    hence the sign."""
    _pair(run, reference)
    scattered = flow(*(run.data[k] - reference.data[k] for k in TANGENTIAL))
    incident = flow(*(reference.data[k] for k in TANGENTIAL))
    return _ratio(-scattered, incident)


def _ratio(top, bottom):
    out = np.full(np.shape(top), np.nan)
    np.divide(top, bottom, out=out, where=bottom != 0)
    return out
