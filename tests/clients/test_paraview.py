"""ParaView's own XDMF readers (Xdmf3ReaderS, Xdmf3ReaderT and the older XDMFReader) on the
snapshots of a small run: every series, every frame, every component, as h5py reads them from
snapshots.h5, with one series' frames 2e-16 s apart; and on the spectra of a small run: every
fields request, frequency and component as h5py reads the magnitudes from spectra.h5.

Run by CTest (TAVREL points at the program). Needs pvbatch (Debian's paraview and
python3-paraview) and xvfb-run; TAVREL_SKIP_PARAVIEW=1 skips it where they are not installed.
"""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from tavrel_tools import Case, matfile  # noqa: E402
from tavrel_tools.pulse import ModulatedGaussian  # noqa: E402

TAVREL = os.environ.get("TAVREL", "")
pytestmark = pytest.mark.skipif(not os.access(TAVREL, os.X_OK), reason="set TAVREL")
DELTA = 200e-9
DT = 2e-16


def small_run(folder):
    """A vacuum run of 24 steps with three series: the antenna's E and H after every step, a
    plane of the layer and one of the wire every few steps."""
    c = Case(delta=DELTA, steps=24, dt=DT, source=ModulatedGaussian(f0=1.5e14, bandwidth=2e14))
    c.layer.size(10, 24).pml(4)
    c.wire.size(14, 14).pml(2)
    c.antenna.size(6, 6, 6).pml(1)
    c.layer.probe(index=(5, 0, 12))
    c.snapshot("antenna", "E H", every=1, box=((1, 2, 1), (4, 4, 3)), stop=6, name="box")
    c.snapshot("layer", "Ey Hx", every=4, plane=("y", 0), name="layer_xz")
    c.snapshot("wire", "Ez", every=3, start=2, stop=20, plane=("y", 0), name="wire_xz")
    c.save(folder / "case.mat")
    run = subprocess.run([TAVREL, "case.mat"], cwd=folder, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr


def spectra_run(folder):
    """A vacuum run of 80 steps, long enough for the wave to reach the antenna, with three fields
    requests of 3, 2 and 4 frequencies (a box of the antenna, the layer's plane, a box of the
    wire) and a flux plane, which the index leaves out."""
    c = Case(delta=DELTA, steps=80, source=ModulatedGaussian(f0=1.5e14, bandwidth=2e14))
    c.layer.size(10, 24).pml(4)
    c.wire.size(14, 14).pml(2)
    c.antenna.size(6, 6, 6).pml(1)
    requests = [
        {"kind": "fields", "world": "antenna", "components": "Ey Hx Hz", "first": (1, 2, 1),
         "last": (4, 4, 3), "frequencies": (1e14, 1.5e14, 2e14), "name": "box"},
        {"kind": "fields", "world": "layer", "components": "Ey Hx", "plane": "y", "index": 0,
         "frequencies": (2e14, 1e14), "name": "layer_xz"},
        {"kind": "flux", "world": "layer", "plane": "z", "index": 12,
         "frequencies": (1e14, 2e14), "name": "down"},
        {"kind": "fields", "world": "wire", "components": "Ey Hz", "first": (2, 0, 3),
         "last": (9, 0, 11), "frequencies": (0.0, 5e13, 1e14, 3e14), "name": "wire_box"}]
    spectra = np.empty((1, len(requests)), dtype=object)
    for i, r in enumerate(requests):
        spectra[0, i] = {k: np.asarray(v, dtype=float) if isinstance(v, (int, tuple)) else v
                         for k, v in r.items()}
    variables = c.build().variables()
    variables["spectra"] = spectra
    matfile.savemat(str(folder / "case.mat"), variables)
    run = subprocess.run([TAVREL, "case.mat"], cwd=folder, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr


def pvbatch_command():
    missing = [p for p in ("pvbatch", "xvfb-run") if shutil.which(p) is None]
    if missing and os.environ.get("TAVREL_SKIP_PARAVIEW") == "1":
        pytest.skip("TAVREL_SKIP_PARAVIEW=1 and no %s" % " or ".join(missing))
    assert not missing, ("%s not found: install paraview, python3-paraview and xvfb "
                         "(bash scripts/install-deps.sh) or set TAVREL_SKIP_PARAVIEW=1"
                         % " and ".join(missing))
    return ["xvfb-run", "-a", "pvbatch"]


@pytest.mark.parametrize("make, readers", [(small_run, "paraview_readers.py"),
                                           (spectra_run, "spectra_readers.py")])
def test_every_reader_loads_every_grid_of_the_index_as_the_file_holds_it(tmp_path, make,
                                                                          readers):
    if os.environ.get("TAVREL_SKIP_PARAVIEW") == "1":
        pytest.skip("TAVREL_SKIP_PARAVIEW=1")
    command = pvbatch_command()
    make(tmp_path)
    checked = subprocess.run(command + [os.path.join(HERE, readers), str(tmp_path)],
                             capture_output=True, text=True, timeout=600)
    assert checked.returncode == 0 and "all readers agree" in checked.stdout, \
        checked.stdout + checked.stderr[-4000:]
