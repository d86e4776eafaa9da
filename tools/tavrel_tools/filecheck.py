"""tavrel-case check: the program's own checker first, then the toolkit's warnings.

tavrel-check reads, builds, closes, checks and aligns the three worlds as a run does and says
whether the program would run the file. What it cannot know is whether the run will be useful:
the warnings here read a file that tavrel-check accepted and tell about probes inside a PML,
fields that will still be ringing at the last step, PML thicknesses that differ between the two
sides of an axis, and a wire box that reaches the layer's source row.
"""
import math
import subprocess

import numpy as np

from . import mapread
from .case import MAP_NAMES, _count_pmls, _div
from .materials import C0
from .running import find_tavrel_check

# A pulse has ended, and a field has decayed, below this fraction of its peak.
SMALL = 1e-2


def run_checker(path, checker=None):
    """tavrel-check's completed process (bytes of standard output and error, status)."""
    return subprocess.run([checker or find_tavrel_check(), str(path)], capture_output=True)


def file_warnings(path):
    """The toolkit's warnings about a MAT-file that tavrel-check accepted, as sentences."""
    if mapread.is_hdf5(path):
        return ["%s is a -v7.3 (HDF5) MAT-file; the toolkit's own warnings read level-5 files "
                "only (save with -v7 to have them)" % path]
    try:
        return _Warnings(path).found
    except Exception as e:  # the program accepted the file: a gap here must not hide that
        return ["the toolkit's own warnings could not read %s (%s: %s)" % (
            path, type(e).__name__, e)]


class _Warnings:
    def __init__(self, path):
        self.found = []
        found = mapread.variables(path)
        number = lambda name: float(np.ravel(np.asarray(mapread.value(found[name]),  # noqa: E731
                                                        dtype=float))[0])
        self.delta = tuple(number(n) for n in ("delX", "delY", "delZ"))
        self.dt = number("delT")
        self.source = np.ravel(np.asarray(mapread.value(found["source"]), dtype=float))
        self.maps = {role: mapread.read_map(found, name) for role, name in MAP_NAMES.items()}
        self.kinds = {role: m.kinds() for role, m in self.maps.items()}
        self.counts = {role: _count_pmls(k == "PMLCell") for role, k in self.kinds.items()}
        self.layer_probe_rows = []
        for role, name in MAP_NAMES.items():
            key = name + "_outputIndices"
            if key in found:
                indices = np.asarray(mapread.value(found[key]), dtype=float)
                indices = np.trunc(indices).astype(np.int64).reshape(3, -1)
                self._probes(role, key, indices)
                if role == "layer":
                    self.layer_probe_rows = indices[2].tolist()
        for role in MAP_NAMES:
            self._pml_sides(role)
        self._wire_box_and_source_row()
        self._decay()

    def _probes(self, role, key, indices):
        kinds = self.kinds[role]
        inside = [c for c in range(indices.shape[1])
                  if kinds[tuple(indices[:, c])] == "PMLCell"]
        if inside:
            c = inside[0]
            self.found.append(
                "%s world: %d of its %d probes lie in the PML, where the fields are being "
                "absorbed; the first is column %d of %s, cell (%d, %d, %d)" % (
                    role, len(inside), indices.shape[1], c + 1, key, *indices[:, c]))

    def _pml_sides(self, role):
        """tavrel counts each PML from the low end of the centre lines and takes the high side
        to be as thick."""
        mask = self.kinds[role] == "PMLCell"
        low = self.counts[role]
        high = _count_pmls(mask[::-1, ::-1, ::-1])
        for axis, a, b in zip("xyz", low, high):
            if a != b:
                self.found.append(
                    "%s world: the PML is %d cells thick at the low end of %s and %d at the high "
                    "end (counted along the centre line); tavrel measures only the low end and "
                    "takes the high end to be as thick" % (role, a, axis, b))

    def _wire_box_and_source_row(self):
        layer, antenna = self.kinds["layer"].shape, self.kinds["antenna"].shape
        cl, ca = self.counts["layer"], self.counts["antenna"]
        inner_layer, inner_antenna = layer[2] - 2 * cl[2], antenna[2] - 2 * ca[2]
        top = cl[2] + _div(inner_layer - inner_antenna, 2) + inner_antenna - 1 + 3
        source_row = layer[2] - cl[2] - 2
        if top >= source_row:
            self.found.append(
                "layer world: the wire's TF/SF box reaches z = %d, at or above the source row "
                "z = %d, so the wire does not receive a clean incident wave" % (top, source_row))

    def _decay(self):
        """Will the fields at the probes have died away by the last step? The pulse must end
        (fall below SMALL of its peak), travel from the layer's source row down to its lowest
        interface or probe and back up to its highest probe (at each cell's speed along the
        centre column), a wave scattered in the antenna must cross its interior, and every
        Lorentz pole must stop ringing."""
        steps = self.source.size
        peak = np.abs(self.source).max() if steps else 0.0
        if peak == 0 or not self.dt > 0:
            return
        loud = np.flatnonzero(np.abs(self.source) >= SMALL * peak)
        pulse_end = int(loud[-1]) + 1
        if pulse_end == steps:
            self.found.append(
                "source: its last sample is %.3g of its peak, so the pulse is still on at the "
                "last step and the fields will not have decayed" % (
                    abs(self.source[-1]) / peak))
            return
        travel = (self._layer_path() + self._antenna_crossing()) / (C0 * self.dt)
        ringing, undamped = self._ringing()
        if undamped:
            self.found.append(
                "%s: a Lorentz pole without damping rings for ever; the fields will not decay" %
                undamped)
            return
        needed = pulse_end + travel + ringing
        if needed > steps:
            self.found.append(
                "the fields will not have decayed by the last step (estimate): the pulse ends "
                "at step %d (below %g of its peak), the waves take about %d steps from the "
                "layer's source row to its lowest interface or probe, back up to its highest "
                "probe and across the antenna world%s; that makes about %d steps, and the run "
                "has %d" % (
                    pulse_end, SMALL, math.ceil(travel),
                    ", and its Lorentz poles ring for about %d steps" % math.ceil(ringing)
                    if ringing else "", math.ceil(needed), steps))

    def _layer_path(self):
        """Optical length (m) from the source row down to the lowest interface or probe of the
        layer's centre column and back up to its highest probe (or the source row)."""
        layer = self.maps["layer"]
        nx, _, nz = layer.shape
        pml = self.counts["layer"][2]
        source_row = nz - pml - 2
        column = layer.codes[nx // 2, 0, :]
        index = np.array([math.sqrt(self._static_epsr(layer, c)) for c in column])
        changes = [k for k in range(pml, source_row) if index[k] != index[k + 1]]
        probes = [k for k in self.layer_probe_rows if 0 <= k < nz]
        low = min(changes[:1] + probes + [source_row])
        high = max(probes + [low])
        optical = np.cumsum(index) * self.delta[2]
        return (optical[source_row] - optical[low]) + abs(optical[high] - optical[low])

    def _antenna_crossing(self):
        antenna = self.maps["antenna"]
        inner = [n - 2 * c for n, c in zip(antenna.shape, self.counts["antenna"])]
        slowest = max(math.sqrt(self._static_epsr(antenna, c)) for c in np.unique(antenna.codes))
        return slowest * math.sqrt(sum((n * d) ** 2 for n, d in zip(inner, self.delta)))

    @staticmethod
    def _static_epsr(world_map, code):
        if world_map.kind(code) == "LorentzCell":
            wp, w0 = world_map.numbers(code, "plasmon"), world_map.numbers(code, "oscillator")
            poles = int(world_map.numbers(code, "numPoles")[:1].sum())
            shift = sum(p * p / (o * o) for p, o in zip(wp[:poles], w0[:poles]) if o)
            return 1.0 + shift
        epsr = world_map.numbers(code, "epsr")
        return abs(float(epsr[0])) if epsr.size and math.isfinite(epsr[0]) else 1.0

    def _ringing(self):
        """(steps for the slowest-decaying Lorentz pole to fall to SMALL, the world of a
        pole that never decays or None). A pole's field falls as exp(-damping t / 2)."""
        longest, undamped = 0.0, None
        for role, world_map in self.maps.items():
            for code in np.unique(world_map.codes):
                if world_map.kind(code) != "LorentzCell":
                    continue
                poles = int(world_map.numbers(code, "numPoles")[:1].sum())
                for gamma in world_map.numbers(code, "damping")[:poles]:
                    if gamma <= 0:
                        undamped = undamped or "%s world" % role
                    else:
                        longest = max(longest, 2 * math.log(1 / SMALL) / gamma / self.dt)
        return longest, undamped
