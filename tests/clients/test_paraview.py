"""ParaView's own XDMF readers (Xdmf3ReaderS, Xdmf3ReaderT and the older XDMFReader) on the
snapshots of a small run: every series, every frame, every component, as h5py reads them from
snapshots.h5, with one series' frames 2e-16 s apart.

Run by CTest (TAVREL points at the program). Needs pvbatch (Debian's paraview and
python3-paraview) and xvfb-run; TAVREL_SKIP_PARAVIEW=1 skips it where they are not installed.
"""
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from tavrel_tools import Case  # noqa: E402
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


def pvbatch_command():
    missing = [p for p in ("pvbatch", "xvfb-run") if shutil.which(p) is None]
    if missing and os.environ.get("TAVREL_SKIP_PARAVIEW") == "1":
        pytest.skip("TAVREL_SKIP_PARAVIEW=1 and no %s" % " or ".join(missing))
    assert not missing, ("%s not found: install paraview, python3-paraview and xvfb "
                         "(bash scripts/install-deps.sh) or set TAVREL_SKIP_PARAVIEW=1"
                         % " and ".join(missing))
    return ["xvfb-run", "-a", "pvbatch"]


def test_every_reader_loads_every_frame_of_every_series_as_the_file_holds_it(tmp_path):
    if os.environ.get("TAVREL_SKIP_PARAVIEW") == "1":
        pytest.skip("TAVREL_SKIP_PARAVIEW=1")
    command = pvbatch_command()
    small_run(tmp_path)
    checked = subprocess.run(command + [os.path.join(HERE, "paraview_readers.py"), str(tmp_path)],
                             capture_output=True, text=True, timeout=600)
    assert checked.returncode == 0 and "all readers agree" in checked.stdout, \
        checked.stdout + checked.stderr[-4000:]
