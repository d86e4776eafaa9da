"""Spectra against the probe records and against theory, and the same spectra whatever the
threads or the engine.

The transform at a cell equals the transform of that cell's probe record taken at the world's
sample times; a plane wave's flux equals |E|^2 / eta0 over the plane; a lossless dielectric slab
reflects and transmits all the power it is given (R + T = 1) as the thin-film formulas say, and a
Lorentz slab transmits as its permittivity says; the spectrum file is the same, bit for bit, at 1
and 3 threads and with the cell objects swept in place of the arrays.

Run by CTest (TAVREL points at the program). Every case is a plane-wave pulse from the layer
world's source row (14 cells wide, periodic along x) that the layer passes on to a wire of 14 by
14 cells and an antenna of 8 by 8 by 8.
"""
import math
import os
import subprocess
import sys
import time

import h5py
import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from tavrel_tools import C0, ETA0, Case, Dielectric, Lorentz, ModulatedGaussian, Slab  # noqa: E402
from tavrel_tools import analytic, matfile  # noqa: E402

TAVREL = os.environ.get("TAVREL", "")
pytestmark = pytest.mark.skipif(not os.access(TAVREL, os.X_OK), reason="set TAVREL")

DELTA = 10e-9
PML = 20
SOURCE = ModulatedGaussian(f0=300e12, bandwidth=400e12)
# 120 to 480 THz: at least 62 cells per wavelength in vacuum and 31 in the dielectric (n = 2).
BAND = np.linspace(120e12, 480e12, 37)
ALL = "Ex Ey Ez Hx Hy Hz"


def spectra_variable(requests):
    """The MAT-file variable: a 1-by-N cell array of structs."""
    cell = np.empty((1, len(requests)), dtype=object)
    for i, r in enumerate(requests):
        cell[0, i] = {k: (float(v) if isinstance(v, int) else
                          np.asarray(v, dtype=float) if isinstance(v, (list, tuple)) else v)
                      for k, v in r.items()}
    return cell


def save(case, path, requests):
    built = case.build()
    assert built.report.ok, str(built.report)
    variables = built.variables()
    variables["spectra"] = spectra_variable(requests)
    matfile.savemat(str(path), variables, compress=True)


def run(case_path, folder, threads=1, plain=False):
    folder.mkdir()
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    env.pop("TAVREL_PLAIN_SWEEPS", None)
    if plain:
        env["TAVREL_PLAIN_SWEEPS"] = "1"
    done = subprocess.run([TAVREL, str(case_path)], cwd=folder, env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    return folder


def group(folder, name):
    """A request's datasets in spectra.h5, its attributes ("attrs") and the datasets' times
    within the step ("timeOffset")."""
    with h5py.File(folder / "spectra.h5", "r") as f:
        g = f[name]
        found = {"attrs": dict(g.attrs)}
        found.update((n, item[()]) for n, item in g.items())
        found["timeOffset"] = {n: float(item.attrs["timeOffset"]) for n, item in g.items()
                               if "timeOffset" in item.attrs}
    return found


def transform(values, times, freqs, delT):
    """sum_n values[n] e^(-i w t_n) delT, per frequency."""
    return np.exp(-2j * np.pi * np.outer(freqs, times)) @ values * delT


# The slab cases, along z from the bottom: the PML, GAP cells, the flux plane "below", CLEAR
# cells, the slab (SLAB cells), CLEAR cells, the plane "above", GAP cells, the source row two
# cells under the top PML. Each plane lies GAP cells from its PML, so that nothing the PMLs return
# reaches a plane within the run's STEPS steps (0.57 cells a step), in which the pulse passes both
# planes and the slab's ringing dies down.
SLAB = 20
CLEAR = 10
GAP = 500
STEPS = 2600
BELOW = PML + GAP
SLAB_Z = BELOW + CLEAR
ABOVE = SLAB_Z + SLAB + CLEAR
NZ = ABOVE + GAP + 2 + PML
PROBE_Z = SLAB_Z + SLAB // 2
WIRE_PROBE = (7, 0, 7)
ANTENNA_PROBE = (4, 4, 4)

EPSR = 4.0
LORENTZ = Lorentz(plasma=2 * math.pi * 200e12, resonance=2 * math.pi * 380e12,
                  damping=2 * math.pi * 80e12)
# The times within the step at which a world's E and H are summed.
TAU = {"layer": (0.0, 0.5), "wire": (1.0, 0.5), "antenna": (1.0, 1.5)}
# Rectangles of the wire's and the antenna's z planes inside the total field of their TF/SF boxes.
WIRE_PLANE = {"plane": "z", "index": 7, "first": (3, 0, 7), "last": (10, 0, 7)}
ANTENNA_PLANE = {"plane": "z", "index": 4, "first": (2, 2, 4), "last": (5, 5, 4)}


def slab_case(material, nx=14, nz=NZ, slab_z=SLAB_Z, steps=STEPS, probe_z=PROBE_Z, mode="TE"):
    case = Case(delta=DELTA, steps=steps, source=SOURCE, mode=mode)
    case.layer.size(nx, nz).pml(PML)
    case.wire.size(14, 14)
    case.antenna.size(8, 8, 8)
    if material is not None:
        origin = case.build().origin["layer"][2]
        case.layer.add(Slab((slab_z - origin) * DELTA, (slab_z + SLAB - origin) * DELTA),
                       material)
    case.layer.probe(index=(5, 0, probe_z), label="mid")
    case.wire.probe(index=WIRE_PROBE, label="centre")
    case.antenna.probe(index=ANTENNA_PROBE, label="centre")
    return case


def flux_planes():
    return [{"kind": "flux", "world": "layer", "plane": "z", "index": z, "frequencies": BAND,
             "name": name} for name, z in (("above", ABOVE), ("below", BELOW))]


def plane_requests(component):
    """The three worlds' flux planes that the wave crosses, and the wave's E on each."""
    requests = [{"kind": "fields", "world": "layer", "components": component, "plane": "z",
                 "index": BELOW, "frequencies": BAND, "name": "layerE"}]
    for world, plane in (("wire", WIRE_PLANE), ("antenna", ANTENNA_PLANE)):
        requests += [{"kind": "fields", "world": world, "components": component,
                      "first": plane["first"], "last": plane["last"], "frequencies": BAND,
                      "name": world + "E"},
                     dict(plane, kind="flux", world=world, frequencies=BAND, name=world + "Flux")]
    return requests


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """The vacuum reference (TE, and TM for the planes), the dielectric slab and the Lorentz
    slab, each run once; the TE reference also transforms the cells round its three probes."""
    top = tmp_path_factory.mktemp("spectra")
    probes = [
        {"kind": "fields", "world": "layer", "components": ALL, "frequencies": BAND,
         "first": (4, 0, PROBE_Z - 1), "last": (6, 0, PROBE_Z + 1), "name": "layerProbe"},
        {"kind": "fields", "world": "wire", "components": ALL, "frequencies": BAND,
         "first": (6, 0, 6), "last": (8, 0, 8), "name": "wireProbe"},
        {"kind": "fields", "world": "antenna", "components": ALL, "frequencies": BAND,
         "first": (3, 3, 3), "last": (5, 5, 5), "name": "antennaProbe"}]
    folders = {}
    for name, material, mode, extra in (
            ("reference", None, "TE", probes + plane_requests("Ey")),
            ("referenceTM", None, "TM", plane_requests("Ex")),
            ("slab", Dielectric(EPSR), "TE", []),
            ("lorentz", LORENTZ, "TE", [])):
        folder = top / name
        folder.mkdir()
        save(slab_case(material, mode=mode), folder / "case.mat", flux_planes() + extra)
        folders[name] = run(folder / "case.mat", folder / "run")
    return folders


# Every component of the cell of a probe: the layer's E at tau = 0 and H at 1/2, the wire's at 1
# and 1/2, the antenna's at 1 and 3/2 (record s of a probe file holds the fields after step s + 1).
@pytest.mark.parametrize("world", ["layer", "wire", "antenna"])
def test_a_cells_transform_is_that_of_its_probe_record(runs, world):
    sums = group(runs["reference"], world + "Probe")
    delT, steps = sums["attrs"]["delT"], int(sums["attrs"]["steps"])
    assert steps == STEPS
    record = runs["reference"] / (world + ".out")
    probe = np.fromfile(record, dtype="<f8").reshape(steps, -1, 6)[:, 0]
    step = np.arange(1, steps + 1)
    # The probe's cell is the middle one of the 3-cell box (one cell along y in a plane world).
    at = (slice(None), 1, 1 if world == "antenna" else 0, 1)
    worst = 0.0
    for kind in (0, 1):
        names = ALL.split()[3 * kind:3 * kind + 3]
        tau = TAU[world][kind]
        expected = {c: transform(probe[:, ALL.split().index(c)], (step + tau) * delT, BAND, delT)
                    for c in names}
        scale = max(np.abs(e).max() for e in expected.values())
        assert scale > 0
        for c in names:
            assert sums["timeOffset"][c] == tau
            worst = max(worst, np.abs(sums[c][at] - expected[c]).max() / scale)
    assert worst < 1e-12


# A plane wave travelling down (-z): the flux is -|E|^2 / eta0 over the plane, lowered by
# cos(k delZ / 2) by the mean of H across the plane; TE has Ey and Hx, TM Ex and Hy. The bound
# would see H summed half a step off its time (4e-4 at the band's top).
@pytest.mark.parametrize("mode", ["TE", "TM"])
@pytest.mark.parametrize("flux, field", [("below", "layerE"), ("wireFlux", "wireE"),
                                         ("antennaFlux", "antennaE")])
def test_a_plane_waves_flux_is_its_power_through_the_plane(runs, mode, flux, field):
    reference = runs["reference" if mode == "TE" else "referenceTM"]
    plane = group(reference, flux)
    e = group(reference, field)["Ey" if mode == "TE" else "Ex"]
    assert plane["attrs"]["direction"] == "+z"
    power = np.sum(np.abs(e) ** 2, axis=(1, 2, 3)) * plane["attrs"]["area"] / ETA0
    k = 2 * np.pi * BAND / C0
    assert np.all(plane["flux"] < 0)
    assert np.abs(-plane["flux"] / (power * np.cos(k * DELTA / 2)) - 1).max() < 1e-5


def reflection_transmission(run, reference):
    """R from the fields above with the reference's subtracted over the reference's flux there;
    T from the fluxes below."""
    above, incident = group(run, "above"), group(reference, "above")
    s = {c: above[c] - incident[c] for c in ("E1", "E2", "H1", "H2")}
    reflected = np.real(np.sum(s["E1"] * np.conj(s["H2"]) - s["E2"] * np.conj(s["H1"]),
                               axis=(1, 2, 3))) * above["attrs"]["area"]
    transmitted = group(run, "below")["flux"] / group(reference, "below")["flux"]
    return -reflected / incident["flux"], transmitted


# A 20-cell slab between the planes, against the thin-film formulas for the slab as the map
# holds it; the lossless one loses nothing. Measured: R + T - 1 below 1e-9; R and T off by 0.0043
# (dielectric, at 480 THz: 31 cells per wavelength in it) and 0.0004 (Lorentz).
@pytest.mark.parametrize("name, bound", [("slab", 0.01), ("lorentz", 0.002)])
def test_a_slab_reflects_and_transmits_as_the_thin_film_formulas_say(runs, name, bound):
    R, T = reflection_transmission(runs[name], runs["reference"])
    omega = 2 * np.pi * BAND
    eps = (np.full(BAND.shape, EPSR) if name == "slab" else
           analytic.lorentz_eps(omega, LORENTZ.plasma, LORENTZ.resonance, LORENTZ.damping))
    vacuum = np.ones(BAND.shape)
    _, _, R_theory, T_theory = analytic.stack(BAND, [(eps, SLAB * DELTA)], vacuum, vacuum)
    assert np.abs(R - R_theory).max() < bound
    assert np.abs(T - T_theory).max() < bound
    if name == "slab":
        assert np.abs(R + T - 1).max() < 1e-3


def datasets(folder):
    found = {}
    with h5py.File(folder / "spectra.h5", "r") as f:
        f.visititems(lambda name, item: found.__setitem__(name, item[()].tobytes())
                     if isinstance(item, h5py.Dataset) else None)
    return found


# The sums are each cell's own, added in step order: the threads and the engine that swept the
# cells change no bit of the file. A short run of a wider layer (so that 3 threads share the
# copies and the sums), its whole map transformed: PML, Lorentz and vacuum cells, flux planes
# along z in the layer and the antenna and along x in the layer.
def test_the_file_is_the_same_for_any_threads_and_either_engine(tmp_path):
    requests = [
        {"kind": "fields", "world": "layer", "components": ALL, "frequencies": BAND[::5],
         "name": "layer"},
        {"kind": "fields", "world": "antenna", "components": ALL, "frequencies": BAND[::5],
         "name": "antenna"},
        {"kind": "flux", "world": "layer", "plane": "z", "index": 90, "frequencies": BAND,
         "name": "inside"},
        {"kind": "flux", "world": "layer", "plane": "x", "index": 7, "frequencies": BAND,
         "name": "across"},
        dict(ANTENNA_PLANE, kind="flux", world="antenna", frequencies=BAND, name="antennaFlux")]
    case = slab_case(LORENTZ, nx=40, nz=200, slab_z=80, steps=500, probe_z=90)
    save(case, tmp_path / "case.mat", requests)
    first = run(tmp_path / "case.mat", tmp_path / "threads1")
    for folder, threads, plain in (("threads3", 3, False), ("plain", 3, True)):
        time.sleep(1.1)  # a file that kept its objects' times (whole seconds) would differ then
        other = run(tmp_path / "case.mat", tmp_path / folder, threads=threads, plain=plain)
        assert datasets(other) == datasets(first), folder
        # The whole file too: its objects keep no times.
        for name in ("spectra.h5", "spectra.xdmf"):
            assert (other / name).read_bytes() == (first / name).read_bytes(), (folder, name)
