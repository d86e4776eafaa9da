"""tavrel-case check: the program's checker decides, the toolkit's warnings follow on a file it
accepts and never on one it refuses."""
import os
import subprocess
import warnings

import numpy as np
import pytest
import scipy.io

from cases import small_case
from tavrel_tools import Lorentz, Sphere, matfile

CASE_TOOL = os.path.join(os.path.dirname(__file__), "..", "bin", "tavrel-case")


def check(path, checker):
    env = dict(os.environ, TAVREL_CHECK=checker)
    return subprocess.run([CASE_TOOL, "check", str(path)], capture_output=True, text=True,
                          env=env, timeout=600)


def variables(case=None):
    """The variables of the small case, its maps as cell arrays of distinct dicts."""
    return (case or small_case(steps=600)).build().variables()


def save_changed(path, change):
    v = variables()
    change(v)
    matfile.savemat(path, v)


def drop_epsr(v):
    structs = v["objectMap3D"].structs
    first = next(i for i, s in enumerate(structs) if s["type"] == "DielectricECell")
    structs[first] = {"type": "DielectricECell"}


def epsr_as_text(v):
    structs = v["objectMap2DWire"].structs
    first = next(i for i, s in enumerate(structs) if s["type"] == "DielectricECell")
    structs[first] = {"type": "DielectricECell", "epsr": "2.25"}


def source_with_inf(v):
    v["source"] = v["source"].copy()
    v["source"].flat[3] = np.inf


def misspelt_map(v):
    v["objectMap3d"] = v.pop("objectMap3D")


def octave_text(path):
    path.write_text("# Created by Octave 8.4.0\n# name: delX\n# type: scalar\n1e-08\n\n")


def level_4(path):
    scipy.io.savemat(path, {"delX": np.array([[1e-8]])}, format="4")


def hdf5_not_matfile(path):
    h5py = pytest.importorskip("h5py")
    with h5py.File(path, "w") as f:
        f["delX"] = np.array([1e-8])


REFUSED = [
    ("struct without epsr", lambda p: save_changed(p, drop_epsr)),
    ("epsr as text", lambda p: save_changed(p, epsr_as_text)),
    ("misspelt map name", lambda p: save_changed(p, misspelt_map)),
    ("time step zero", lambda p: save_changed(p, lambda v: v.update(delT=0.0))),
    ("source sample infinite", lambda p: save_changed(p, source_with_inf)),
    ("Octave text file", octave_text),
    ("level 4 file", level_4),
    ("HDF5 file, not a MAT-file", hdf5_not_matfile),
]


@pytest.mark.parametrize("write", [r[1] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_a_refused_file_gives_the_programs_message_and_no_warnings(
        write, tmp_path, tavrel_check, run_tavrel):
    path = tmp_path / "case.mat"
    write(path)
    run = run_tavrel(path, tmp_path / "run")
    assert run.status == 1
    message = run.stdout.strip().splitlines()[-1]
    assert message.endswith("Exiting...")
    done = check(path, tavrel_check)
    assert done.returncode == 1, done.stdout + done.stderr
    assert message in done.stdout
    assert "Traceback" not in done.stderr and "warning:" not in done.stderr, done.stderr


def probe_in_pml(c):
    c.layer.probe(index=(9, 0, 2), label="absorbed")


def short_run(c):
    c.steps = 40


def undamped_pole(c):
    c.antenna.add(Sphere((0, 0, 0), 15e-9), Lorentz([1e15], [2e15], [0.0]))


def lopsided_pml(c):
    c.wire.pml(6, faces=("+x",))


def unchanged(c):
    pass


ACCEPTED = [
    # (change to the small case, the toolkit's warning, or None for none at all)
    (unchanged, None),
    (probe_in_pml, "layer world: 1 of its 3 probes lie in the PML, where the fields are being "
     "absorbed; the first is column 3 of objectMap2DLayer_outputIndices, cell (9, 0, 2)"),
    (short_run, "source: its last sample is"),
    (undamped_pole, "antenna world: a Lorentz pole without damping rings for ever"),
    (lopsided_pml, "wire world: the PML is 4 cells thick at the low end of x and 6 at the high "
     "end"),
]


@pytest.mark.parametrize("change, warning", ACCEPTED, ids=[a[0].__name__ for a in ACCEPTED])
def test_an_accepted_file_passes_with_the_toolkits_warnings(change, warning, tmp_path,
                                                             tavrel_check):
    case = small_case(steps=600)
    change(case)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the builder's own warnings, here beside the point
        case.save(tmp_path / "case.mat")
    done = check(tmp_path / "case.mat", tavrel_check)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.strip(), "the checker's own lines are shown"
    found = [line for line in done.stderr.splitlines() if line.startswith("warning: ")]
    if warning is None:
        assert found == [], done.stderr
    else:
        assert len(found) == 1 and warning in found[0], done.stderr


def scipy_cells(v):
    """The same variables as scipy writes them: maps as object arrays of dicts."""
    out = {}
    for name, value in v.items():
        if isinstance(value, matfile.CellOfStructs):
            cells = np.empty(value.shape, dtype=object)
            for index in np.ndindex(*value.shape):
                cells[index] = value.structs[value.codes[index]]
            value = cells
        out[name] = value
    return out


def single_precision(v):
    for m in ("objectMap2DLayer", "objectMap2DWire", "objectMap3D"):
        v[m].structs = [{k: (np.float32(x) if k == "epsr" else x) for k, x in s.items()}
                        for s in v[m].structs]
    v["source"] = np.asarray(v["source"], dtype=np.float32)


@pytest.mark.parametrize("writer", ["scipy", "scipy compressed", "single precision"])
def test_the_warnings_read_files_from_other_writers(writer, tmp_path, tavrel_check):
    v = variables(small_case(steps=40))
    path = tmp_path / "case.mat"
    if writer.startswith("scipy"):
        scipy.io.savemat(path, scipy_cells(v), do_compression=writer.endswith("compressed"))
    else:
        single_precision(v)
        scipy.io.savemat(path, scipy_cells(v))
    done = check(path, tavrel_check)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "could not read" not in done.stderr, done.stderr
    assert "warning: source: its last sample is" in done.stderr


def test_a_missing_checker_is_named(tmp_path):
    small_case().save(tmp_path / "case.mat")
    done = check(tmp_path / "case.mat", str(tmp_path / "no-such-tavrel-check"))
    assert done.returncode == 2
    assert "cannot run the program's checker" in done.stderr and "Traceback" not in done.stderr
