"""The checkpoint readers (Python, and Octave when it is installed) on a checkpoint the program
wrote in the middle of a run."""
import hashlib
import os
import shutil
import subprocess

import numpy as np
import pytest
import scipy.io

h5py = pytest.importorskip("h5py")

from cases import small_case  # noqa: E402
from tavrel_tools import Box, Lorentz, Slab, load_case, read_output  # noqa: E402
from tavrel_tools.checkpoint import CheckpointError, read_checkpoint  # noqa: E402
from tavrel_tools.reader import COMPONENTS  # noqa: E402

STEP, STEPS = 40, 60
ONE = Lorentz(2 * np.pi * 2e15, 2 * np.pi * 1e15, 1e14)
TWO = Lorentz([2 * np.pi * 2e15, 2 * np.pi * 1e15], [2 * np.pi * 1e15, 2 * np.pi * 3e15],
              [1e14, 2e14])
IN_TWO_POLES = (3, 4, 3)  # an antenna probe in a Lorentz cell


@pytest.fixture(scope="module")
def run(tmp_path_factory, tavrel):
    """A run with a checkpoint after step STEP of STEPS: Lorentz cells of one and two poles in the
    antenna (so that the pole lists are ragged) and in the layer, PML in every world."""
    folder = tmp_path_factory.mktemp("checkpoint")
    case = small_case(steps=STEPS)
    case.antenna.size(12, 10, 10)  # NX != NY, so that x and y of a cell index are told apart
    case.layer.add(Slab(20e-9, 40e-9), ONE)
    case.antenna.add(Box((-30e-9, -30e-9, -30e-9), (0, 30e-9, 0)), TWO)
    case.antenna.add(Box((0, -30e-9, 0), (30e-9, 30e-9, 30e-9)), ONE)
    case.antenna.probe(index=IN_TWO_POLES, label="in two poles")
    case.save(folder / "case.mat")
    done = subprocess.run([tavrel, "--checkpoint-every", str(STEP), "case.mat"], cwd=folder,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Checkpoint after time step %d written to checkpoint.h5" % STEP in done.stderr
    return folder, case.build()


def test_the_header_names_the_run_and_its_case(run, tavrel):
    folder, _ = run
    ck = read_checkpoint(folder / "checkpoint.h5")
    version = subprocess.run([tavrel, "--version"], capture_output=True, text=True).stdout.strip()
    assert (ck.step, ck.steps, ck.program, ck.case_file) == (STEP, STEPS, version, "case.mat")
    assert ck.case_sha256 == hashlib.sha256((folder / "case.mat").read_bytes()).hexdigest()
    assert ck.names == ["layer", "wire", "antenna"] and ck.antenna is ck["antenna"]


@pytest.mark.parametrize("world", ["layer", "wire", "antenna"])
def test_the_fields_at_the_probes_are_the_probe_record_of_the_checkpoints_step(run, world):
    """Read [z, y, x] and decoded cell by cell, the fields give back, bit for bit, what the
    probes wrote after the same step; the Lorentz cells' E one step back is the record before."""
    folder, built = run
    ck = read_checkpoint(folder / "checkpoint.h5")
    w = ck[world]
    assert w.size == built.maps[world].shape and w["Ez"].shape == w.size[::-1]
    case = load_case(folder / "case.mat")
    assert [tuple(p) for p in w.probes] == case.probes[world]
    out = read_output(folder / ("%s.out" % world), case)
    assert np.array_equal(w.probe_record(), out.data[STEP - 1])
    if world == "antenna":
        lorentz = w.LorentzCell
        p = case.probes[world].index(IN_TWO_POLES)
        n = np.flatnonzero((lorentz.x == IN_TWO_POLES[0]) & (lorentz.y == IN_TWO_POLES[1]) &
                           (lorentz.z == IN_TWO_POLES[2]))
        assert len(n) == 1 and lorentz.poles[n[0]] == 2
        previous = [lorentz[name][n[0]] for name in ("ExPrev", "EyPrev", "EzPrev")]
        assert np.array_equal(previous, out.data[STEP - 2, p, :3])
        assert np.any(previous)


@pytest.mark.parametrize("world", ["layer", "wire", "antenna"])
def test_the_cells_with_state_are_the_maps_pml_and_lorentz_cells(run, world):
    folder, built = run
    w = read_checkpoint(folder / "checkpoint.h5")[world]
    m = built.maps[world]
    kinds = built.kinds(world)
    nx, ny, _ = w.size
    for name in ("PMLCell", "LorentzCell"):
        c = w.classes[name]
        x, y, z = np.nonzero(kinds == name)
        order = np.argsort(x + nx * (y + ny * z))  # index order: x fastest
        assert np.array_equal(np.stack([c.x, c.y, c.z]), np.stack([x, y, z])[:, order]), name
        assert np.array_equal(c.cell, c.x + nx * (c.y + ny * c.z))
    assert set(w.PMLCell.names) == {"Dx", "Dy", "Dz", "Bx", "By", "Bz"}
    lorentz = w.LorentzCell
    poles = [m.structs[m.codes[i, j, k]]["numPoles"] for i, j, k in
             zip(lorentz.x, lorentz.y, lorentz.z)]
    assert list(lorentz.poles) == poles
    jx = lorentz["Jx"]
    assert [len(v) for v in jx] == poles
    assert np.array_equal(np.concatenate(jx) if poles else [], lorentz.pole_values["Jx"])
    if world == "antenna":
        assert sorted(set(poles)) == [1, 2] and np.any(lorentz.pole_values["JyPrev"])


def _with_version(path, version):
    with h5py.File(path, "r+") as f:
        f.attrs["format_version"] = np.int64(version)


def _damaged(path):
    """One byte of the antenna's Ez changed, in the middle of a chunk."""
    with h5py.File(path, "r") as f:
        chunk = f["antenna/Ez"].id.get_chunk_info(5)
    with open(path, "r+b") as f:
        f.seek(chunk.byte_offset + chunk.size // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x10]))


def _snapshot_file(path):
    with h5py.File(path, "w") as f:
        f.attrs["format"] = "tavrel snapshots 1"


@pytest.mark.parametrize("make, message", [
    (os.unlink, "cannot open {}: no such file"),
    (lambda p: p.write_text("not a checkpoint\n"),
     "{} is not a tavrel checkpoint (not an HDF5 file)"),
    (lambda p: h5py.File(p, "w").close(),
     "{} is not a tavrel checkpoint: its format attribute is missing, not 'tavrel checkpoint'"),
    (_snapshot_file, "{} is not a tavrel checkpoint: its format attribute is 'tavrel snapshots 1', "
     "not 'tavrel checkpoint'"),
    (lambda p: _with_version(p, 2),
     "{} is a tavrel checkpoint of format version 2; this reader reads version 1"),
    (_damaged, "{}: /antenna/Ez cannot be read"),
], ids=["missing", "text", "hdf5", "snapshots", "version-2", "damaged"])
def test_a_file_that_is_not_a_checkpoint_of_this_format_is_refused_in_one_line(run, tmp_path,
                                                                                make, message):
    path = tmp_path / "checkpoint.h5"
    shutil.copy(run[0] / "checkpoint.h5", path)
    make(path)  # changes the copy, or writes another file in its place
    with pytest.raises(CheckpointError) as e:
        read_checkpoint(str(path))
    assert str(e.value).startswith(message.format(path)) and "\n" not in str(e.value)


# Octave writes what its reader gives to a MAT-file, flattened to one variable per array; a pole
# list (a cell array, one vector per cell) as its values one after the other and their counts.
OCTAVE_DUMP = r"""
ck = tavrel_read_checkpoint('checkpoint.h5'); out = struct();
for w = ck.worlds
  W = ck.(w{1});
  for C = {'Ex', 'Ey', 'Ez', 'Hx', 'Hy', 'Hz'}
    out.([w{1} '_' C{1}]) = W.(C{1});
    for a = 'xyz'
      out.([w{1} '_at_' C{1} '_' a]) = W.positions.(C{1}).(a);
    end
  end
  out.([w{1} '_probes']) = W.probes;
  out.([w{1} '_probe_values']) = W.probe_values;
  for k = 1:numel(W.classes)
    c = W.(W.classes{k});
    for f = fieldnames(c)'
      v = c.(f{1}); name = [w{1} '_' W.classes{k} '_' f{1}];
      if iscell(v)
        out.(name) = vertcat(v{:}); out.([name '_count']) = cellfun(@numel, v);
      elseif ~isstruct(v)
        out.(name) = v;
      end
    end
  end
end
save('-v7', 'octave.mat', '-struct', 'out');
"""


def test_the_octave_reader_gives_the_python_readers_values(run, tmp_path):
    from test_octave import OCTAVE, octave
    if OCTAVE is None:
        pytest.skip("Octave is not installed")
    shutil.copy(run[0] / "checkpoint.h5", tmp_path / "checkpoint.h5")
    octave(OCTAVE_DUMP, tmp_path)
    got = scipy.io.loadmat(tmp_path / "octave.mat")
    ck = read_checkpoint(tmp_path / "checkpoint.h5")
    seen = set()

    def same(name, expected, shaped=False):
        seen.add(name)
        if shaped:
            assert np.array_equal(got[name], expected), name
        else:
            assert np.array_equal(np.ravel(got[name]), np.ravel(expected)), name

    for w in ck:
        for c in COMPONENTS:
            # Octave's arrays are NX-by-NY-by-NZ: (i, j, k) from 1 is [k, j, i] from 0.
            same("%s_%s" % (w.name, c), w[c].transpose(2, 1, 0), shaped=True)
            for a, values in zip("xyz", w.positions(c)):
                same("%s_at_%s_%s" % (w.name, c, a), values)
        same(w.name + "_probes", w.probes, shaped=True)
        same(w.name + "_probe_values", w.probe_record(), shaped=True)
        for cls in w.classes.values():
            prefix = "%s_%s_" % (w.name, cls.name)
            for key in ("cell", "x", "y", "z"):
                same(prefix + key, getattr(cls, key))
            for key, values in cls.values.items():
                same(prefix + key, values)
            if cls.poles is not None:
                same(prefix + "poles", cls.poles)
                same(prefix + "pole_start", cls.pole_start)
            for key in cls.pole_values:
                same(prefix + key, cls.pole_values[key])
                same(prefix + key + "_count", [len(v) for v in cls[key]])
    # Everything Octave gave was compared, but the plane lists kept for the program.
    left = {k for k in got if not k.startswith("__") and k not in seen}
    assert all(k.endswith(("plane_first_cell", "plane_first_pole")) for k in left), left


def test_the_octave_reader_refuses_in_one_line(tmp_path):
    from test_octave import OCTAVE, octave
    if OCTAVE is None:
        pytest.skip("Octave is not installed")
    (tmp_path / "text.h5").write_text("not a checkpoint\n")
    with h5py.File(tmp_path / "other.h5", "w") as f:
        f["g/values"] = np.arange(3.0)
    text = octave("for f = {'none.h5', 'text.h5', 'other.h5'}; try; tavrel_read_checkpoint(f{1}); "
                  "catch e; printf('%s\\n', e.message); end; end", tmp_path)
    assert text.splitlines() == [
        "tavrel_read_checkpoint: cannot open none.h5: no such file",
        "tavrel_read_checkpoint: text.h5 is not a tavrel checkpoint (not an HDF5 file)",
        "tavrel_read_checkpoint: other.h5 is not a tavrel checkpoint: no group holds Ex .. Hz"]


def test_the_user_guides_checkpoint_readers(run, tmp_path):
    """The guide's h5py lines and its toolkit lines run as printed and read the same values."""
    from test_walkthrough import guide_block
    shutil.copy(run[0] / "checkpoint.h5", tmp_path / "checkpoint.h5")
    ck = read_checkpoint(tmp_path / "checkpoint.h5")
    raw = {}
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        exec(guide_block("python", 'f.attrs["step"]'), raw)
    finally:
        os.chdir(cwd)
    assert raw["step"] == STEP and np.array_equal(raw["ez"], ck.antenna["Ez"])
    assert np.array_equal(raw["dx"], ck.antenna.PMLCell["Dx"])
    toolkit = {}
    exec(guide_block("python", "read_checkpoint(").replace(
        "run/checkpoint.h5", str(tmp_path / "checkpoint.h5")), toolkit)
    assert toolkit["ck"].step == STEP
    from test_octave import OCTAVE, octave
    if OCTAVE is not None:
        text = octave(guide_block("matlab", "tavrel_read_checkpoint(") +
                      " printf('%d %d %d %d\\n', size(a.Ez), numel(l.Jx{1}));", tmp_path)
        a = ck.antenna
        assert text.split()[-4:] == [str(n) for n in a.size + (a.LorentzCell.poles[0],)]
