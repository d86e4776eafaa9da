"""The time loop in blocks of steps against one step at a time: every file the run writes, bit for
bit, at several depths of block and widths of tile, at 1 to 3 threads, TE and TM.

The case puts something between steps inside the blocks: probes in several rows and planes of the
antenna (taken as the wavefront passes them), snapshot frames every 5 and every 3 steps (which end
blocks early), spectra of the plane worlds (summed while they run ahead) and checkpoints. Spectra
of the antenna need its fields at every step: the run then goes one step at a time, and says so.

Run by CTest (TAVREL points at the program).
"""
import math
import os
import re
import subprocess
import sys

import h5py
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from tavrel_tools import Case, Dielectric, Lorentz, ModulatedGaussian, Slab  # noqa: E402

TAVREL = os.environ.get("TAVREL", "")
pytestmark = pytest.mark.skipif(not os.access(TAVREL, os.X_OK), reason="set TAVREL")

DELTA = 10e-9
STEPS = 61
FREQUENCIES = [200e12, 300e12, 400e12]
# snapshots.h5 is compared by its contents: its objects keep the times they were made.
OUTPUTS = ("layer.out", "wire.out", "antenna.out", "snapshots.xdmf", "spectra.h5",
           "spectra.xdmf")


def contents(path):
    """Every dataset's bytes and every attribute of an HDF5 file, by name."""
    found = {}

    def visit(name, item):
        found[name + " attrs"] = {k: bytes(memoryview(v)) if hasattr(v, "tobytes") else v
                                  for k, v in item.attrs.items()}
        if isinstance(item, h5py.Dataset):
            found[name] = item[()].tobytes()

    with h5py.File(path, "r") as f:
        f.visititems(visit)
    return found


def same_files(folder, reference, what):
    for output in OUTPUTS:
        assert (folder / output).read_bytes() == (reference / output).read_bytes(), \
            (what, output)
    assert contents(folder / "snapshots.h5") == contents(reference / "snapshots.h5"), what


def make_case(mode, antenna_spectra=False):
    case = Case(delta=DELTA, steps=STEPS, mode=mode,
                source=ModulatedGaussian(f0=300e12, bandwidth=400e12))
    case.layer.size(26, 90).pml(10)
    case.wire.size(20, 20)
    case.antenna.size(12, 11, 13)
    lorentz = Lorentz(plasma=2 * math.pi * 200e12, resonance=2 * math.pi * 380e12,
                      damping=2 * math.pi * 80e12)
    origin = case.build().origin
    # Planes 5 to 7 of the antenna, and 9 to 10 of the wire (a cell's index less the origin's).
    case.antenna.add(Slab((5 - origin["antenna"][2]) * DELTA, (8 - origin["antenna"][2]) * DELTA),
                     lorentz)
    case.wire.add(Slab((9 - origin["wire"][2]) * DELTA, (11 - origin["wire"][2]) * DELTA),
                  Dielectric(2.0))
    case.layer.probe(index=(5, 0, 45), label="mid")
    case.wire.probe(index=(10, 0, 10), label="centre")
    for i, at in enumerate([(0, 0, 0), (6, 5, 6), (3, 10, 2), (11, 1, 12), (6, 6, 6)]):
        case.antenna.probe(index=at, label="p%d" % i)
    case.snapshot("antenna", "E H", 5)
    case.snapshot("layer", "Ey Hx", 3, plane=("z", 40))
    case.dft("layer", "Ey", FREQUENCIES, plane=("z", 50))
    case.flux("wire", "z", 12, FREQUENCIES)
    if antenna_spectra:
        case.dft("antenna", "E", FREQUENCIES, plane=("y", 5))
    return case


def run(case_path, folder, threads, depth=None, rows=None, extra=()):
    folder.mkdir()
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    for name in ("TAVREL_PLAIN_SWEEPS", "TAVREL_OBJECT_SWEEPS", "TAVREL_TIME_BLOCKING",
                 "TAVREL_BLOCK_ROWS"):
        env.pop(name, None)
    if depth is not None:
        env["TAVREL_TIME_BLOCKING"] = str(depth)
    if rows is not None:
        env["TAVREL_BLOCK_ROWS"] = str(rows)
    done = subprocess.run([TAVREL, *extra, str(case_path)], cwd=folder, env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    return folder, done


def schedule(done):
    return re.search(r"^Schedule: .*$", done.stderr, re.M).group(0)


@pytest.mark.parametrize("mode", ["TE", "TM"])
def test_blocks_write_the_files_of_one_step_at_a_time(tmp_path, mode):
    make_case(mode).save(tmp_path / "case.mat")
    reference, done = run(tmp_path / "case.mat", tmp_path / "steps", 3, depth=0)
    assert "one step at a time (TAVREL_TIME_BLOCKING=0)" in schedule(done)
    # Depths 1, 2, 3 and 8; 7 and 8 divide neither the steps nor the frames' spacing.
    for depth, rows, threads, extra in ((1, 2, 1, ()), (2, 1, 3, ()), (3, None, 2, ()),
                                        (8, 3, 3, ()), (7, 1, 1, ()),
                                        (8, 2, 3, ("--checkpoint-every", "10"))):
        name = "depth%d-rows%s-threads%d%s" % (depth, rows, threads, "-ckpt" if extra else "")
        folder, done = run(tmp_path / "case.mat", tmp_path / name, threads, depth, rows, extra)
        assert "blocks of up to %d steps" % depth in schedule(done), schedule(done)
        same_files(folder, reference, name)


def test_spectra_of_the_antenna_keep_one_step_at_a_time(tmp_path):
    make_case("TE", antenna_spectra=True).save(tmp_path / "case.mat")
    reference, _ = run(tmp_path / "case.mat", tmp_path / "steps", 2, depth=0)
    folder, done = run(tmp_path / "case.mat", tmp_path / "asked", 2, depth=8)
    assert "one step at a time (spectra of the antenna" in schedule(done)
    same_files(folder, reference, "antenna spectra")
