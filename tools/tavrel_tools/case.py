"""Describing a tavrel run and writing its MAT-file.

A Case holds the three worlds of a run (layer, wire, antenna), the grid and time steps, the
polarisation and the source. Each world is filled with regions (a shape and a material), lined
with a graded PML on chosen faces and given probes. Case.check() tells, in words, everything that
tavrel would refuse and what it would warn about, and has the program's own checker (tavrel-check)
read the file where it is found; Case.save() writes the MAT-file only when nothing would be
refused.

Coordinates. All positions are metres in one frame shared by the three worlds: its origin is the
centre of the antenna world's interior, which the program centres along x and z in the wire's
and the layer's interiors. A cell belongs to a region when its centre lies inside the region's
shape; in the two-dimensional worlds the shapes are cut at y = 0.
"""
import json
import math
import os
import subprocess
import tempfile
import warnings

import numpy as np

from . import injection, matfile
from . import pml as pml_grading
from . import snapshot_request, spectrum_request
from .materials import C0, ETA0, Dielectric, Lorentz, Material, PMLMaterial
from .running import find_tavrel_check
from .shapes import Shape
from .snapshot_request import SnapshotRequest, snapshots_variable
from .spectrum_request import SpectrumRequest, spectra_variable

MAP_NAMES = {"layer": "objectMap2DLayer", "wire": "objectMap2DWire", "antenna": "objectMap3D"}
OUTPUT_FILES = {"layer": "layer.out", "wire": "wire.out", "antenna": "antenna.out"}
FACES = ("-x", "+x", "-y", "+y", "-z", "+z")
META_NAME = "tavrelCase"
MAX_CELLS = 2 ** 31 - 1  # a world's cells are counted in 32-bit signed integers


class CaseError(Exception):
    """Raised by Case.save when tavrel would refuse the case; .problems lists the reasons."""

    def __init__(self, problems):
        self.problems = list(problems)
        super().__init__("tavrel would refuse this case:\n  " + "\n  ".join(self.problems))


class Report:
    """What Case.check found: refusals (tavrel would end with status 1) and warnings. checker:
    the tavrel-check that read the file too, or None when the toolkit's rules alone were used."""

    def __init__(self):
        self.refusals = []
        self.warnings = []
        self.checker = None

    def ask(self, checker, path, folder):
        """Has tavrel-check read the MAT-file path (from folder, as a run would); adds its
        refusal, in its words, to the refusals."""
        try:
            done = subprocess.run([checker, os.path.abspath(path)], cwd=folder,
                                  capture_output=True)
        except OSError as e:
            self.warnings.append("tavrel-check could not be run (%s); only the toolkit's rules "
                                 "were applied" % e)
            return
        self.checker = checker
        if done.returncode == 0:
            return
        lines = done.stdout.decode(errors="replace").strip().splitlines() or [""]
        message = lines[-1]
        if done.returncode == 1 and message.endswith(" Exiting..."):
            self.refusals.append("tavrel-check: " + message[:-len(" Exiting...")])
        elif done.returncode < 0:
            self.refusals.append("tavrel-check was ended by signal %d after: %s" % (
                -done.returncode, message))
        else:
            self.refusals.append("tavrel-check ended with status %d: %s" % (
                done.returncode, message))

    @property
    def ok(self):
        return not self.refusals

    def __str__(self):
        lines = ["refused: " + r for r in self.refusals] + ["warning: " + w for w in self.warnings]
        return "\n".join(lines) if lines else "no problems found"


class World:
    """One world of a case: its size in cells, PML faces, regions and probes."""

    def __init__(self, case, role):
        self.case = case
        self.role = role
        self.map_name = MAP_NAMES[role]
        self.two_d = role != "antenna"
        self.shape = (0, 1, 0) if self.two_d else (0, 0, 0)
        self.pml_faces = {}
        self.background = Dielectric(1.0)
        self.regions = []
        self.probes = []  # (label, (x, y, z) cell index)

    def size(self, *cells):
        """Sets the number of cells, PML included: size(nx, nz) for the two-dimensional worlds
        (one cell thick in y), size(nx, ny, nz) for the antenna."""
        n = tuple(int(v) for v in cells)
        if self.two_d:
            if len(n) != 2:
                raise ValueError("the %s world takes size(nx, nz)" % self.role)
            self.shape = (n[0], 1, n[1])
        else:
            if len(n) != 3:
                raise ValueError("the antenna world takes size(nx, ny, nz)")
            self.shape = n
        return self

    def pml(self, thickness=None, faces=None, grading=None):
        """Lines the given faces (default: every face that is not periodic or a symmetry wall)
        with a graded PML of thickness cells. grading defaults to the case's."""
        thickness = pml_grading.DEFAULT_THICKNESS if thickness is None else int(thickness)
        if faces is None:
            faces = {"layer": ("-z", "+z"), "wire": ("-x", "+x", "-z", "+z")}.get(self.role, FACES)
        for face in faces:
            if face not in FACES:
                raise ValueError("unknown face %r (use %s)" % (face, ", ".join(FACES)))
            if self.two_d and face[1] == "y":
                raise ValueError("the %s world has no y faces to line" % self.role)
            if thickness:
                self.pml_faces[face] = (thickness, grading)
            else:
                self.pml_faces.pop(face, None)
        return self

    def fill(self, material):
        """The material of every cell that no region claims (vacuum by default)."""
        self.background = _material(material)
        return self

    def add(self, shape, material):
        """Adds a region; later regions win over earlier ones where they overlap."""
        if not isinstance(shape, Shape):
            raise TypeError("shape must be a Box, Slab, Sphere, Cylinder or Everywhere")
        self.regions.append((shape, _material(material)))
        return self

    def probe(self, position=None, index=None, label=None):
        """A probe at a position (x, y, z) in metres in the case's frame, or at a cell index
        (i, j, k). The probe records the cell whose centre is nearest to the position."""
        if (position is None) == (index is None):
            raise ValueError("give either a position or an index")
        self.probes.append((label, position, None if index is None else tuple(int(v) for v in index)))
        return self


def _material(material):
    if isinstance(material, Material):
        return material
    return Dielectric(material)  # a number is a relative permittivity


class Case:
    """A whole tavrel run.

    delta: the grid step in metres, one number or (dx, dy, dz). steps: the number of time steps
    (source samples). mode: "TE" (source in Ey) or "TM" (source in Hy). dt: the time step; by
    default courant times the 3-D stability limit. source: a waveform (pulse.ModulatedGaussian or
    pulse.Samples); its samples are the amplitude in V/m of the plane wave that the layer's
    source row launches in each direction (the builder scales them for the grid), unless
    raw_source is True, in which case they are written as they are.
    """

    def __init__(self, delta, steps, mode="TE", dt=None, courant=0.99, source=None,
                 grading=None, raw_source=False):
        d = (float(delta),) * 3 if np.isscalar(delta) else tuple(float(v) for v in delta)
        if len(d) != 3 or not all(math.isfinite(v) and v > 0 for v in d):
            raise ValueError("delta must be finite and positive: one step or (dx, dy, dz)")
        self.delta = d
        self.steps = int(steps)
        if mode not in ("TE", "TM"):
            raise ValueError('mode must be "TE" or "TM"')
        self.mode = mode
        self.dt = float(dt) if dt is not None else courant * self.stability_limit()
        self.source = source
        self.raw_source = raw_source
        self.grading = grading or pml_grading.DEFAULT
        self.layer = World(self, "layer")
        self.wire = World(self, "wire")
        self.antenna = World(self, "antenna")
        self.snapshots = []
        self.spectra = []

    @property
    def worlds(self):
        return (self.layer, self.wire, self.antenna)

    def stability_limit(self):
        """The largest stable time step of a 3-D grid with these steps."""
        dx, dy, dz = self.delta
        return 1.0 / (C0 * math.sqrt(1 / dx ** 2 + 1 / dy ** 2 + 1 / dz ** 2))

    def add(self, shape, material, worlds=("layer", "wire", "antenna")):
        """Adds the same region to several worlds (a substrate that all three must share)."""
        for name in worlds:
            getattr(self, name).add(shape, material)
        return self

    def snapshot(self, world, components, every, **region):
        """Asks for field snapshots (frames in snapshots.h5): world "layer", "wire" or "antenna";
        components such as "Ez" or "E H"; a frame every that many steps; plane=(axis, index) or
        box=((x0, y0, z0), (x1, y1, z1)) in cells (default: the whole world); start, stop, name
        (see snapshot_request.SnapshotRequest)."""
        self.snapshots.append(SnapshotRequest(world, components, every, **region))
        return self

    def dft(self, world, components, frequencies, **region):
        """Asks for the Fourier transform of field components at the given frequencies (Hz),
        summed over the run and written to spectra.h5: world "layer", "wire" or "antenna";
        components such as "Ey" or "E"; plane=(axis, index) or box=((x0, y0, z0), (x1, y1, z1))
        in cells (default: the whole world); name (see spectrum_request.SpectrumRequest)."""
        self.spectra.append(SpectrumRequest("fields", world, frequencies, components=components,
                                            **region))
        return self

    def flux(self, world, plane, index, frequencies, box=None, name=None):
        """Asks for the net power flow through the plane (axis "x", "y" or "z") at cell index
        index, at the given frequencies (Hz), written to spectra.h5; box: a rectangle on the
        plane, ((x0, y0, z0), (x1, y1, z1)) in cells, its corners on the plane (default: the
        whole plane). The flow towards increasing index counts as positive."""
        self.spectra.append(SpectrumRequest("flux", world, frequencies, plane=(plane, index),
                                            box=box, name=name))
        return self

    def source_samples(self):
        if self.source is None:
            return np.zeros(self.steps)
        values = self.source.samples(self.dt, self.steps)
        if self.raw_source:
            return values
        # An added sample s launches a plane wave of about s * dz / (2 c dt) each way (E for
        # TE; H times eta0 for TM), so the samples are scaled to give the requested amplitude.
        scale = 2.0 * C0 * self.dt / self.delta[2]
        return values * scale / (ETA0 if self.mode == "TM" else 1.0)

    # ------------------------------------------------------------------ building

    def build(self):
        """Lays out every world; returns a Built with the object maps, counts and alignment."""
        return Built(self)

    def check(self, program=None):
        """Everything tavrel would refuse or warn about for this case (a Report).

        The toolkit's rules come first, in words. When they refuse nothing, the program's own
        checker, tavrel-check, reads the file as save() would write it (in a temporary folder)
        and a refusal of its is added in its own words ("tavrel-check: Snapshot 1 ..."); so
        check() refuses whatever tavrel refuses. program: tavrel-check's path; None (the
        default): looked for as tavrel-case check looks for it ($TAVREL_CHECK, beside $TAVREL,
        on PATH, beside the tools, the source tree's build folder), the toolkit's rules alone
        when it is not found; False: the toolkit's rules alone. Report.checker names the
        program that was asked, or is None."""
        built = self.build()
        checker = _checker(program) if built.report.ok else None
        if checker:
            with tempfile.TemporaryDirectory(prefix="tavrel-check-") as folder:
                path = os.path.join(folder, "case.mat")
                try:
                    built.write(path)
                except CaseError as e:
                    built.report.refusals.extend(e.problems)
                else:
                    built.report.ask(checker, path, folder)
        return built.report

    def save(self, path, compress=True, force=False, compact=None, check=True, program=None):
        """Writes the MAT-file, zlib-compressed unless compress is False (an object map shrinks
        a hundredfold and tavrel reads it as fast). compact=True writes every object map in the
        compact form (M_materials and M_index); None, the default, only a map too large for a
        MAT-file variable element by element (past about 230^3 cells); False never.

        save() writes only a case that tavrel would run: the toolkit's rules first, then, when
        tavrel-check is found (program: as for check()), the program reads the file, written
        under a temporary name beside path, which becomes path only when it is accepted. A
        refusal of either raises CaseError listing the reasons, and nothing is left at path (an
        earlier file there stays as it was); so does a map that fits no form. check=False (or
        force=True) writes the case whatever tavrel would say of it. Warnings go through the
        warnings module."""
        built = self.build()
        check = check and not force
        if built.report.refusals and check:
            raise CaseError(built.report.refusals)
        for w in built.report.warnings:
            warnings.warn(w, stacklevel=2)
        checker = _checker(program) if check and built.report.ok else None
        if not checker:
            built.write(path, compress=compress, compact=compact)
            return built
        folder = os.path.dirname(os.path.abspath(path))
        handle, trial = tempfile.mkstemp(dir=folder, prefix=".tavrel-", suffix=".mat")
        os.close(handle)
        try:
            built.write(trial, compress=compress, compact=compact)
            said = len(built.report.warnings)
            built.report.ask(checker, trial, folder)
            for w in built.report.warnings[said:]:
                warnings.warn(w, stacklevel=2)
            if built.report.refusals:
                raise CaseError(built.report.refusals)
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(trial, 0o666 & ~umask)  # as a file written directly, not mkstemp's 0600
            os.replace(trial, path)
        finally:
            if os.path.exists(trial):
                os.remove(trial)
        return built


class Built:
    """A case laid out cell by cell: maps, PML counts, alignment, frame and the report."""

    def __init__(self, case):
        self.case = case
        self.report = Report()
        self.maps = {}
        self.counts = {}
        self.pml_mask = {}
        self.origin = {}
        self.probe_cells = {}
        self.alignment = None
        refuse, warn = self.report.refusals.append, self.report.warnings.append

        for w in case.worlds:
            if min(w.shape) < 1:
                refuse("%s world: no size given (use %s.size(...))" % (w.role, w.role))
            elif math.prod(w.shape) > MAX_CELLS:
                refuse("%s world: %d cells are more than tavrel can index (%d)" % (
                    w.role, math.prod(w.shape), MAX_CELLS))
        if self.report.refusals:
            return
        # tavrel refuses, as it reads them, grid steps and a time step that are not finite and
        # above zero, and a source sample that is not finite (counted from 1 there too).
        for name, value in zip(("delX", "delY", "delZ", "delT"), (*case.delta, case.dt)):
            if not (math.isfinite(value) and value > 0):
                refuse("%s = %g: tavrel refuses a grid or time step that is not a finite number "
                       "above zero" % (name, value))
        if case.steps == 1:
            refuse("source: a single sample is stored as a 1 by 1 array, which tavrel refuses "
                   "('Dimension mismatch for source'); use 0 or at least 2 steps")
        if case.steps < 0:
            refuse("source: the number of steps cannot be negative")
        else:
            try:
                samples = case.source_samples()
            except ValueError:  # a waveform that does not fit the steps: save() says so
                samples = np.zeros(0)
            bad = np.flatnonzero(~np.isfinite(samples))
            if bad.size:
                refuse("source: sample %d (counted from 1) is %g; tavrel refuses a source whose "
                       "samples are not all finite" % (bad[0] + 1, samples[bad[0]]))

        for w in case.worlds:
            self.pml_mask[w.role] = self._pml_layout(w)
            self.counts[w.role] = _count_pmls(self.pml_mask[w.role])
            self._check_pml_symmetry(w, warn)
        self._check_source_rows(refuse)
        self._align(refuse, warn)
        self._frames()
        for w in case.worlds:
            self.maps[w.role] = self._layout(w, warn)
        if self.alignment is not None:
            self._check_receivers(refuse)
        for w in case.worlds:
            self._place_probes(w, refuse)
        self._check_time_step(warn)
        for r in snapshot_request.refusals(case.snapshots, {w.role: w.shape for w in case.worlds},
                                           max(case.steps, 0)):
            refuse(r)
        if math.isfinite(case.dt) and case.dt > 0:
            for r in spectrum_request.refusals(case.spectra,
                                               {w.role: w.shape for w in case.worlds}, case.dt):
                refuse(r)

    # ---------------------------------------------------------------- PML and counts

    def _pml_layout(self, w):
        """Per axis: conductivity profile factor (S/m at epsr 1) and K of every index; mask."""
        shape = w.shape
        sigma = {a: np.zeros(n) for a, n in zip("xyz", shape)}
        kappa = {a: np.ones(n) for a, n in zip("xyz", shape)}
        inside = {a: np.zeros(n, dtype=bool) for a, n in zip("xyz", shape)}
        d = dict(zip("xyz", self.case.delta))
        for face, (thickness, grading) in w.pml_faces.items():
            a = face[1]
            n = shape["xyz".index(a)]
            grading = grading or self.case.grading
            t = min(thickness, n)
            s, k = grading.profile(t, "low" if face[0] == "-" else "high", d[a])
            cells = slice(0, t) if face[0] == "-" else slice(n - t, n)
            sigma[a][cells] = np.maximum(sigma[a][cells], s)
            kappa[a][cells] = np.maximum(kappa[a][cells], k)
            inside[a][cells] = True
        w._sigma, w._kappa = sigma, kappa
        mask = (inside["x"][:, None, None] | inside["y"][None, :, None]
                | inside["z"][None, None, :])
        return mask

    def _check_pml_symmetry(self, w, warn):
        for a in ("x", "y", "z"):
            low = w.pml_faces.get("-" + a, (0, None))[0]
            high = w.pml_faces.get("+" + a, (0, None))[0]
            if low != high:
                warn("%s world: the PML is %d cells thick on -%s and %d on +%s; tavrel measures "
                     "only the low side and takes the high side to be as thick" %
                     (w.role, low, a, high, a))

    def _check_source_rows(self, refuse):
        for w in (self.case.layer, self.case.wire):
            nz = w.shape[2]
            row = nz - self.counts[w.role][2] - 2
            if not 0 <= row < nz:
                refuse("%s world: too thin for its source row: NZ - nPMLz - 2 = %d - %d - 2 = %d "
                       "lies outside the grid (0 .. %d)" %
                       (w.role, nz, self.counts[w.role][2], row, nz - 1))

    # ---------------------------------------------------------------- alignment

    def _align(self, refuse, warn):
        L, W, A = (self.case.layer, self.case.wire, self.case.antenna)
        cl, cw, ca = self.counts["layer"], self.counts["wire"], self.counts["antenna"]
        Ixl, Izl = L.shape[0] - 2 * cl[0], L.shape[2] - 2 * cl[2]
        Ixw, Izw = W.shape[0] - 2 * cw[0], W.shape[2] - 2 * cw[2]
        Ixa, Iya, Iza = (A.shape[i] - 2 * ca[i] for i in range(3))
        if (Ixw - Ixa) % 2 or (Ixl - Ixw) % 2:
            refuse("alignment: the interiors cannot be centred along x (tavrel: 'Broken "
                   "symmetry'): wire minus antenna is %d cells and layer minus wire %d; both "
                   "must be even" % (Ixw - Ixa, Ixl - Ixw))
            return
        ax0 = cw[0] + _div(Ixw - Ixa, 2)
        ax1 = ax0 + Ixa - 1
        az0 = cw[2] + _div(Izw - Iza, 2)
        az1 = az0 + Iza - 1
        lx0 = cl[0] + _div(Ixl - Ixa, 2)
        lx1 = lx0 + Ixa - 1
        lz0 = cl[2] + _div(Izl - Iza, 2)
        lz1 = lz0 + Iza - 1
        bounds = [("layer", "x", lx0 - 2, lx1 + 3, L.shape[0]),
                  ("layer", "z", lz0 - 2, lz1 + 3, L.shape[2]),
                  ("wire", "x", ax0 - 2, ax1 + 3, W.shape[0]),
                  ("wire", "z", az0 - 2, az1 + 3, W.shape[2])]
        ok = True
        for role, axis, lo, hi, n in bounds:
            if lo < 0 or hi > n - 1:
                ok = False
                feeds = "wire" if role == "layer" else "antenna"
                refuse("alignment: the TF/SF box that the %s world feeds to the %s spans %s = "
                       "%d .. %d of the %s world, which has cells 0 .. %d along %s; enlarge the "
                       "%s world or shrink the antenna's interior" %
                       (role, feeds, axis, lo, hi, role, n - 1, axis, role))
        for axis, size in zip("xyz", (Ixa, Iya, Iza)):
            if size < 2:
                warn("antenna world: its interior is %d cells along %s; the TF/SF box needs at "
                     "least 2" % (size, axis))
        if not ok:
            return
        self.alignment = {
            "wire": {"x0": lx0 - 2, "x1": lx1 + 3, "z0": lz0 - 2, "z1": lz1 + 3,
                     "offX": ax0 - lx0, "offZ": az0 - lz0},
            "antenna": {"x0": ax0 + 1, "x1": ax1, "y0": ca[1] + 1, "y1": ca[1] + Iya - 1,
                        "z0": az0 + 1, "z1": az1, "offX": ca[0] - ax0, "offY": 0,
                        "offZ": ca[2] - az0},
            "footprint": {"layer": (lx0, lz0), "wire": (ax0, az0)},
            "interior": {"antenna": (Ixa, Iya, Iza)},
        }
        source_row = L.shape[2] - cl[2] - 2
        if lz1 + 3 >= source_row:
            warn("layer world: the wire's TF/SF box reaches z = %d, at or above the source row "
                 "z = %d, so the wire would not receive a clean incident wave" %
                 (lz1 + 3, source_row))

    def _frames(self):
        """Origin of the shared frame in each world's cell coordinates (node units). Without an
        alignment (a case tavrel refuses) each world's interior centre stands in for it."""
        A = self.alignment
        if A is None:
            self.origin = {}
            for w in self.case.worlds:
                n, c = w.shape, self.counts[w.role]
                self.origin[w.role] = tuple(c[i] + (n[i] - 2 * c[i]) / 2 for i in range(3))
            return
        Ixa, Iya, Iza = A["interior"]["antenna"]
        ca = self.counts["antenna"]
        lx0, lz0 = A["footprint"]["layer"]
        ax0, az0 = A["footprint"]["wire"]
        self.origin = {"layer": (lx0 + Ixa / 2, 0.5, lz0 + Iza / 2),
                       "wire": (ax0 + Ixa / 2, 0.5, az0 + Iza / 2),
                       "antenna": (ca[0] + Ixa / 2, ca[1] + Iya / 2, ca[2] + Iza / 2)}

    def centres(self, role):
        """Coordinates (x, y, z) in metres of the centres of a world's cells, broadcastable."""
        w = getattr(self.case, role)
        o = self.origin[role]
        axes = []
        for a, (n, d, origin) in enumerate(zip(w.shape, self.case.delta, o)):
            c = (np.arange(n) + 0.5 - origin) * d
            shape = [1, 1, 1]
            shape[a] = n
            axes.append(c.reshape(shape))
        if w.two_d:
            axes[1] = np.zeros((1, 1, 1))
        return axes

    def index_of(self, role, position):
        """The cell whose centre is nearest to a position in the case's frame."""
        o = self.origin[role]
        w = getattr(self.case, role)
        idx = [int(math.floor(p / d + org)) for p, d, org in zip(position, self.case.delta, o)]
        if w.two_d:
            idx[1] = 0
        return tuple(idx)

    # ---------------------------------------------------------------- maps

    def _layout(self, w, warn):
        X, Y, Z = self.centres(w.role)
        shape = w.shape
        materials = [w.background]
        codes = np.zeros(shape, dtype=np.int64)
        for region, material in w.regions:
            mask = np.broadcast_to(region.contains(X, Y, Z), shape)
            materials.append(material)
            codes[mask] = len(materials) - 1
        # PML cells continue the permittivity of what lies beneath them.
        mask = self.pml_mask[w.role]
        background = np.array([m.background_epsr for m in materials])
        if any(isinstance(materials[c], Lorentz) for c in np.unique(codes[mask])):
            warn("%s world: a Lorentz region reaches into the PML; the PML continues it with "
                 "epsr 1 (its high-frequency permittivity) and will reflect at low frequencies"
                 % w.role)
        structs = [m.struct() for m in materials]
        if mask.any():
            ix, iy, iz = np.nonzero(mask)
            under = codes[ix, iy, iz]
            cells = np.stack([ix, iy, iz, under], axis=1)
            # Cells differ only through their profile position per axis and the material below.
            profile_key = np.stack([
                _profile_code(w._sigma["x"], w._kappa["x"])[ix],
                _profile_code(w._sigma["y"], w._kappa["y"])[iy],
                _profile_code(w._sigma["z"], w._kappa["z"])[iz], under], axis=1)
            unique, inverse = np.unique(profile_key, axis=0, return_inverse=True)
            first = np.zeros(len(unique), dtype=np.int64)
            first[inverse[::-1]] = np.arange(len(inverse))[::-1]
            base = len(structs)
            for u, row in enumerate(first):
                x, y, z, m = cells[row]
                epsr = background[m]
                root = math.sqrt(epsr) if epsr > 0 else 1.0
                S = (w._sigma["x"][x] / root, w._sigma["y"][y] / root, w._sigma["z"][z] / root)
                K = (w._kappa["x"][x], w._kappa["y"][y], w._kappa["z"][z])
                structs.append(PMLMaterial(S, K, epsr).struct())
            codes[ix, iy, iz] = base + inverse.ravel()
        return matfile.CellOfStructs(codes, structs)

    def kinds(self, role):
        """Array of the type name of every cell of a world."""
        m = self.maps[role]
        names = np.array([s["type"] for s in m.structs])
        return names[m.codes]

    # ---------------------------------------------------------------- TF/SF receivers

    def _check_receivers(self, refuse):
        te = self.case.mode == "TE"
        A = self.alignment
        wire_tf = A["wire"]
        ant_tf = A["antenna"]
        steps = [("wire", "sourceTFH", injection.rows_2d(te, wire_tf, "H"),
                  (wire_tf["offX"], 0, wire_tf["offZ"])),
                 ("antenna", "sourceTFE", injection.rows_3d(te, ant_tf, "E"),
                  (ant_tf["offX"], ant_tf["offY"], ant_tf["offZ"])),
                 ("wire", "sourceTFE", injection.rows_2d(te, wire_tf, "E"),
                  (wire_tf["offX"], 0, wire_tf["offZ"])),
                 ("antenna", "sourceTFH", injection.rows_3d(te, ant_tf, "H"),
                  (ant_tf["offX"], ant_tf["offY"], ant_tf["offZ"]))]
        first, count = None, 0
        for role, operation, rows, offsets in steps:
            w = getattr(self.case, role)
            kinds = self.kinds(role)
            for call, cells in injection.receiving_cells(rows, offsets):
                if len(cells) == 0:
                    continue
                outside = np.any((cells < 0) | (cells >= np.array(w.shape)), axis=1)
                if outside.any():
                    c = cells[np.argmax(outside)]
                    refuse("%s world: the TF/SF box reaches cell (%d, %d, %d) outside the grid "
                           "(%s)" % (role, c[0], c[1], c[2], operation))
                    return
                bad = kinds[cells[:, 0], cells[:, 1], cells[:, 2]] == "PMLCell"
                count += int(bad.sum())
                if bad.any() and first is None:
                    first = (role, tuple(cells[np.argmax(bad)]), operation, call)
        if first is not None:
            role, c, operation, call = first
            refuse("%s world: cell (%d, %d, %d) on the TF/SF box is a PML cell, which takes no "
                   "injected current; tavrel would end at the first %s with '%s(...) not "
                   "defined in this cell.' (%d injections reach PML cells); keep the PML "
                   "outside the box" % (role, c[0], c[1], c[2], operation, call, count))

    # ---------------------------------------------------------------- probes and time step

    def _place_probes(self, w, refuse):
        cells = []
        for label, position, index in w.probes:
            idx = index if index is not None else self.index_of(w.role, position)
            label = label or "p%d" % len(cells)
            if any(not 0 <= i < n for i, n in zip(idx, w.shape)):
                refuse("%s world: probe %s at cell (%d, %d, %d) lies outside the grid "
                       "(%d x %d x %d cells)" % ((w.role, label, *idx, *w.shape)))
            cells.append((label, idx))
        self.probe_cells[w.role] = cells

    def _check_time_step(self, warn):
        limit = self.case.stability_limit()
        if self.case.dt > limit:
            warn("time step: delT = %g s is above the 3-D stability limit %g s; the fields "
                 "will grow without bound" % (self.case.dt, limit))
        for w in self.case.worlds:
            for region, material in w.regions + [(None, w.background)]:
                if isinstance(material, Lorentz) and np.any(material.resonance * self.case.dt >= 2):
                    warn("%s world: a Lorentz pole's resonance times delT is 2 or more; its "
                         "update is unstable" % w.role)
                if isinstance(material, Dielectric) and material.epsr < 0:
                    warn("%s world: a dielectric with epsr = %g, below zero; its fields grow "
                         "without bound" % (w.role, material.epsr))

    # ---------------------------------------------------------------- writing

    def variables(self):
        c = self.case
        dx, dy, dz = c.delta
        variables = {"delX": dx, "delY": dy, "delZ": dz, "delT": c.dt,
                     "source": c.source_samples().reshape(1, -1),
                     "TE": 1.0 if c.mode == "TE" else -1.0}
        for w in c.worlds:
            cells = self.probe_cells.get(w.role, [])
            indices = np.array([idx for _, idx in cells], dtype=float).T.reshape(3, len(cells))
            if cells:
                variables[w.map_name + "_outputIndices"] = indices
        # The maps come after every small variable: a MAT-file reader that parses the variables
        # before the one it looks for then never parses a map just to reach a scalar.
        if c.snapshots:
            variables["snapshots"] = snapshots_variable(c.snapshots)
        if c.spectra:
            variables["spectra"] = spectra_variable(c.spectra)
        for w in c.worlds:
            variables[w.map_name] = self.maps[w.role]
        variables[META_NAME] = json.dumps(self.metadata())
        return variables

    def metadata(self):
        c = self.case
        worlds = {}
        for w in c.worlds:
            worlds[w.role] = {
                "map": w.map_name, "output": OUTPUT_FILES[w.role], "shape": list(w.shape),
                "pml_counts": list(self.counts[w.role]),
                "pml_faces": {f: t for f, (t, _) in w.pml_faces.items()},
                "origin": list(self.origin.get(w.role, (0, 0, 0))),
                "probes": [{"label": lab, "index": list(idx)} for lab, idx in
                           self.probe_cells.get(w.role, [])],
                "background": _describe_material(w.background),
                "regions": [dict(s.describe(), material=_describe_material(m))
                            for s, m in w.regions]}
        return {"format": 1, "mode": c.mode, "delta": list(c.delta), "dt": c.dt,
                "steps": c.steps, "grading": c.grading.describe(),
                "source": c.source.describe() if c.source is not None else None,
                "raw_source": c.raw_source, "worlds": worlds,
                "alignment": _jsonable(self.alignment)}

    def write(self, path, compress=True, compact=None):
        """Writes the MAT-file (see Case.save); CaseError when a map fits no form."""
        try:
            matfile.savemat(path, self.variables(), compress=compress, compact=compact)
        except matfile.TooLarge as e:
            raise CaseError([str(e)]) from None


def _checker(program):
    """tavrel-check's path for check() and save(), or None for the toolkit's rules alone."""
    if program is False:
        return None
    if program:
        return str(program)
    try:
        return find_tavrel_check()
    except FileNotFoundError:
        return None


def _div(a, b):
    """Integer division truncating toward zero, as the program's "/ 2"."""
    q = abs(a) // b
    return q if a >= 0 else -q


def _count_pmls(mask):
    """nPMLx, nPMLy, nPMLz as tavrel counts them: PML cells from the low end of the centre lines."""
    nx, ny, nz = mask.shape
    lines = (mask[:, ny // 2, nz // 2], mask[nx // 2, :, nz // 2], mask[nx // 2, ny // 2, :])
    counts = []
    for line in lines:
        n = 0
        while n < len(line) and line[n]:
            n += 1
        counts.append(n)
    return tuple(counts)


def _profile_code(sigma, kappa):
    """Small integers naming the distinct (sigma, kappa) pairs along one axis."""
    pairs = np.stack([sigma, kappa], axis=1)
    _, inverse = np.unique(pairs, axis=0, return_inverse=True)
    return inverse.ravel()


def _describe_material(m):
    if isinstance(m, Dielectric):
        return {"type": "dielectric", "epsr": m.epsr}
    if isinstance(m, Lorentz):
        return {"type": "lorentz", "plasma": m.plasma.tolist(), "resonance": m.resonance.tolist(),
                "damping": m.damping.tolist()}
    return {"type": type(m).__name__}


def _jsonable(value):
    if isinstance(value, dict):
        return {k: _jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_jsonable(v) for v in value]
    if isinstance(value, (np.integer,)):
        return int(value)
    return value

