"""The MATLAB/Octave functions, run with Octave when it is installed."""
import os
import shutil
import subprocess

import numpy as np
import scipy.io
import pytest

from tavrel_tools import pml

MATLAB = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "matlab"))
OCTAVE = shutil.which("octave-cli")
pytestmark = pytest.mark.skipif(OCTAVE is None, reason="Octave is not installed")


def octave(code, folder, status=0):
    done = subprocess.run([OCTAVE, "--no-gui", "--norc", "-q", "--eval",
                           "addpath('%s'); %s" % (MATLAB, code)], cwd=folder,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == status, done.stderr
    return done.stdout if status == 0 else done.stderr


def test_a_case_built_in_octave_runs_and_its_output_reads_back(tmp_path, run_tavrel,
                                                               tavrel_check):
    octave("tavrel_example_case('case.mat');", tmp_path)
    check = subprocess.run([os.path.join(MATLAB, "..", "bin", "tavrel-case"), "check",
                            str(tmp_path / "case.mat")], capture_output=True, text=True,
                           env=dict(os.environ, TAVREL_CHECK=tavrel_check))
    assert check.returncode == 0, check.stdout + check.stderr
    run = run_tavrel(tmp_path / "case.mat", tmp_path)
    assert run.status == 0, run.stdout
    assert "objectMap2DLayer is of size 18 1 60  = 1080" in run.stdout
    assert "Number of PMLs in x-y-z: 4 0 4" in run.stdout
    raw = np.fromfile(tmp_path / "layer.out", dtype="<f8").reshape(-1, 2, 6)
    text = octave("[d, n] = tavrel_read_out('layer.out', 2); printf('%d %d %d\\n', size(d)); "
                  "printf('%.17g\\n', d(123, 2, 2)); printf('%s\\n', n{5});", tmp_path)
    lines = text.split()
    assert [int(v) for v in lines[:3]] == list(raw.shape)
    assert float(lines[3]) == raw[122, 1, 1]
    assert lines[4] == "Hy"
    text = octave("d = tavrel_read_out('layer.out', 'case.mat'); printf('%d %d %d', size(d));",
                  tmp_path)
    assert [int(v) for v in text.split()] == list(raw.shape)


@pytest.mark.parametrize("records, call, words", [
    (600, "tavrel_read_out('layer.out', 7)", "28800 bytes are not a whole number of steps of 7 "
     "probes (336 bytes a step; they make 85 steps and 240 bytes)"),
    (600, "tavrel_read_out('layer.out', 1, 500)", "28800 bytes hold 600 steps of 1 probes (48 bytes "
     "a step), but the case runs 500 steps"),
    (601, "tavrel_read_out('layer.out', 'case.mat')", "28848 bytes are not a whole number of steps "
     "of 2 probes"),
    (1, "tavrel_read_out('layer.out', 0)", "48 bytes, but 0 probes were given"),
])
def test_the_octave_reader_refuses_a_file_that_does_not_fit(tmp_path, records, call, words):
    octave("tavrel_example_case('case.mat');", tmp_path)
    (tmp_path / "layer.out").write_bytes(np.zeros(6 * records).tobytes())
    assert words in octave(call, tmp_path, status=1)


def test_the_user_guides_matlab_reader(tmp_path, run_tavrel):
    from test_walkthrough import guide_block
    octave("tavrel_example_case('case.mat');", tmp_path)
    assert run_tavrel(tmp_path / "case.mat", tmp_path).status == 0
    code = guide_block("matlab", "fread").replace("antenna.out", "layer.out").replace(
        "objectMap3D_outputIndices", "objectMap2DLayer_outputIndices")
    text = octave(code + " printf('%d %d %d\\n', size(data));", tmp_path)
    raw = np.fromfile(tmp_path / "layer.out", dtype="<f8").reshape(-1, 2, 6)
    assert [int(v) for v in text.split()[-3:]] == list(raw.shape)


@pytest.mark.parametrize("side", ["low", "high"])
def test_the_octave_pml_profile_is_the_builders_default(tmp_path, side):
    text = octave("[s, k] = tavrel_pml_profile(12, '%s', 5e-9, 2.25); printf('%%.17g\\n', s);"
                  % side, tmp_path)
    sigma, _ = pml.DEFAULT.profile(12, side, 5e-9, epsr=2.25)
    # Octave's power and logarithm are not numpy's kernels: the same formula agrees to a few ulp,
    # a different formula (order, attenuation, sample point) differs by far more than 1e-12.
    np.testing.assert_allclose([float(v) for v in text.split()], sigma, rtol=1e-12)


@pytest.mark.parametrize("with_xdmf", [True, False], ids=["beside-xdmf", "alone"])
def test_the_octave_snapshot_reader_reads_the_python_readers_values(tmp_path, with_xdmf):
    pytest.importorskip("h5py")
    import snapshot_fixture as fixture
    from tavrel_tools.snapshots import read_snapshots
    written = fixture.standard(tmp_path / "snapshots.h5")
    if with_xdmf:
        fixture.write_xdmf(tmp_path / "snapshots.xdmf", "snapshots.h5", written)
    text = octave(
        "s = tavrel_read_snapshots('snapshots.h5'); b = s.box; w = tavrel_read_snapshots("
        "'snapshots.h5', 'wire_xz'); printf('%s\\n', strjoin(fieldnames(s)', ','), "
        "strjoin(b.components, ','), strjoin(w.components, ','), w.units.Hy); "
        "printf('%d ', size(b.Ex), size(w.Hy), b.steps, w.steps, b.first, b.last, w.first); "
        "printf('\\n'); printf('%.17g ', b.Ey(4, 1, 2, 3), w.Hy(6, 1, 3, 3), b.time, "
        "b.positions.Ex.x, b.positions.Ez.z, w.positions.Hy.x, w.delta, b.delT); printf('\\n');",
        tmp_path).splitlines()
    box, plane = read_snapshots(tmp_path / "snapshots.h5")
    assert text[:4] == ["box,wire_xz", "Ex,Ey,Ez", "Ez,Hy", "A/m"]
    ints = [int(v) for v in text[4].split()]
    assert ints[:8] == [4, 3, 3, 4, 6, 1, 3, 3]
    assert ints[8:15] == list(box.steps) + list(plane.steps)
    assert ints[15:] == list(box.first) + list(box.last) + [1, 0, 2]
    values = [float(v) for v in text[5].split()]
    # Octave's arrays are nx-by-ny-by-nz-by-frames: (i, j, k, f) from 1 is [f, k, j, i] from 0.
    assert values[:2] == [box["Ey"][2, 1, 0, 3], plane["Hy"][2, 2, 0, 5]]
    rest = np.array(values[2:])
    expected = np.concatenate([box.time, box.positions("Ex")[0], box.positions("Ez")[2],
                               plane.positions("Hy")[0]])
    np.testing.assert_allclose(rest[:len(expected)], expected, rtol=1e-14)
    delta, dt = rest[len(expected):len(expected) + 3], rest[-1]
    # y is one cell wide in the wire: its step comes from the XDMF file or stays unknown.
    np.testing.assert_allclose(delta[[0, 2]], np.array(fixture.DELTA)[[0, 2]], rtol=1e-14)
    assert delta[1] == pytest.approx(fixture.DELTA[1], rel=1e-14) if with_xdmf else \
        np.isnan(delta[1])
    assert dt == pytest.approx(fixture.DT, rel=1e-14)


def test_the_octave_snapshot_reader_reads_only_the_frames_written(tmp_path):
    pytest.importorskip("h5py")
    import snapshot_fixture as fixture
    written = fixture.standard(tmp_path / "snapshots.h5", box_written=2)
    text = octave(
        "b = tavrel_read_snapshots('snapshots.h5', 'box'); printf('%d ', size(b.Ex), b.steps, "
        "b.requested, numel(b.time)); printf('\\n'); printf('%.17g ', b.Ez(:, :, :, 2)); "
        "printf('\\n');", tmp_path).splitlines()
    assert [int(v) for v in text[0].split()] == [4, 3, 3, 2, 3, 6, 4, 2]
    # Frame 2 of Ez, x fastest: [1, k, j, i] of the written values.
    ez = written[0]["data"]["Ez"][1]
    assert [float(v) for v in text[1].split()] == list(ez.ravel())


@pytest.mark.parametrize("make, call, message", [
    ("standard", "tavrel_read_snapshots('f.h5', 'nosuch')",
     "f.h5 has no series nosuch; its series: box, wire_xz"),
    ("text", "tavrel_read_snapshots('f.h5')", "f.h5 is not a snapshot file (not an HDF5 file)"),
    ("other-hdf5", "tavrel_read_snapshots('f.h5')",
     "f.h5 is not a snapshot file: no group holds steps, time, x, y, z"),
    ("none", "tavrel_read_snapshots('f.h5')", "cannot open f.h5: no such file"),
])
def test_the_octave_snapshot_reader_refuses_in_one_line(tmp_path, make, call, message):
    if make == "standard":
        pytest.importorskip("h5py")
        import snapshot_fixture as fixture
        fixture.standard(tmp_path / "f.h5")
    elif make == "other-hdf5":
        h5py = pytest.importorskip("h5py")
        with h5py.File(tmp_path / "f.h5", "w") as f:
            f["g/values"] = np.arange(3.0)
    elif make == "text":
        (tmp_path / "f.h5").write_text("# Created by Octave\n")
    text = octave("try; %s; catch e; printf('%%s\\n', e.message); end" % call, tmp_path)
    assert text == "tavrel_read_snapshots: %s\n" % message


def test_a_case_saved_compact_in_octave_runs_as_the_map_written_out(tmp_path, run_tavrel):
    octave("tavrel_example_case('whole.mat'); c = load('whole.mat'); "
           "tavrel_save_case('compact.mat', c, 'compact', true);", tmp_path)
    found = {name: cls for name, _, cls in scipy.io.whosmat(tmp_path / "compact.mat")}
    for name in ("objectMap2DLayer", "objectMap2DWire", "objectMap3D"):
        assert name not in found and found[name + "_index"] == "uint8"
        assert found[name + "_materials"] == "cell"
    runs = [run_tavrel(tmp_path / name, tmp_path / name[:-4]) for name in ("whole.mat",
                                                                           "compact.mat")]
    assert [r.status for r in runs] == [0, 0], runs[1].stdout
    assert runs[0].stdout.replace("whole", "compact") == runs[1].stdout
    assert (tmp_path / "whole" / "layer.out").read_bytes() == (
        tmp_path / "compact" / "layer.out").read_bytes()
    assert "objectMap3D" in {name for name, _, _ in scipy.io.whosmat(tmp_path / "whole.mat")}


def test_octave_finds_the_distinct_structs_by_their_fields(tmp_path):
    """Fields in another order are the same material; a different value, class of text or
    number of poles is another; materials come in the order they first appear."""
    text = octave(
        "v = tavrel_dielectric(1); g = tavrel_dielectric(2.25); m = cell(4, 1, 2); "
        "m(:) = {v}; m{2} = g; m{3} = struct('epsr', 2.25, 'type', 'DielectricECell'); "
        "m{4} = tavrel_lorentz([1 2], [3 4], [5 6]); m{5} = tavrel_lorentz([1 2], [3 4], [5 7]); "
        "m{6} = tavrel_lorentz([1 2], [3 4], [5 6]); m{7} = tavrel_dielectric(2.25 + eps(2.25)); "
        "[mat, ix] = tavrel_compact_map(m); printf('%s %d %d %d\\n', class(ix), size(ix)); "
        "printf('%d ', ix); printf('\\n%d %s\\n', numel(mat), mat{2}.type);", tmp_path)
    head, codes, tail = text.splitlines()
    assert head == "uint8 4 1 2"
    assert codes.split() == ["1", "2", "2", "3", "4", "3", "5", "1"]
    assert tail == "5 DielectricECell"


def test_octave_picks_the_smallest_index_class(tmp_path):
    text = octave("m = cell(300, 1, 2); for k = 1:600; m{k} = tavrel_dielectric(k); end; "
                  "for part = {m(1:255, 1, 1), m(1:128, 1, 1:2)}; [~, ix] = "
                  "tavrel_compact_map(part{1}); printf('%s %d ', class(ix), max(ix(:))); end",
                  tmp_path)
    assert text.split() == ["uint8", "255", "uint16", "256"]


def test_the_user_guides_snapshot_request_is_appended_as_a_mat_file(tmp_path, tavrel_check):
    """The guide's lines as written, twice: the file stays a MAT-file that tavrel-check accepts,
    with one snapshots variable (the second call replaces the first one's)."""
    from test_walkthrough import guide_block
    code = guide_block("matlab", "tavrel_append_case")
    octave(code + code.replace("'every', {10, 100}", "'every', {20, 100}"), tmp_path)
    done = subprocess.run([tavrel_check, "case.mat"], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stdout
    names = [name for name, _, _ in scipy.io.whosmat(tmp_path / "case.mat")]
    assert names.count("snapshots") == 1 and "objectMap3D" in names
    request = scipy.io.loadmat(tmp_path / "case.mat")["snapshots"]
    assert request.shape == (1, 2)
    assert [float(request[0, k]["every"][0, 0]) for k in range(2)] == [20.0, 100.0]
    assert str(request[0, 0]["name"][0]) == "mid"


@pytest.mark.parametrize("make, message", [
    (lambda p: p.write_text("# Created by Octave 7.3.0\n"),
     "case.mat is not a level-5 MAT-file (-v6 or -v7); write it with tavrel_save_case"),
    (lambda p: None, "cannot open case.mat"),
])
def test_appending_refuses_a_file_that_is_no_mat_file(tmp_path, make, message):
    make(tmp_path / "case.mat")
    text = octave("try; tavrel_append_case('case.mat', 'snapshots', struct('world', 'layer')); "
                  "catch e; printf('%s\\n', e.message); end", tmp_path)
    assert text == "tavrel_append_case: %s\n" % message


def test_reading_a_world_without_probes_with_its_case(tmp_path):
    """The example case has no antenna probes: its empty antenna.out reads as none, and a file
    that holds records is refused in words that name the case, not a probe count."""
    octave("tavrel_example_case('case.mat');", tmp_path)
    (tmp_path / "antenna.out").write_bytes(b"")
    assert octave("d = tavrel_read_out('antenna.out', 'case.mat'); printf('%d ', size(d));",
                  tmp_path).split() == ["0", "0", "6"]
    (tmp_path / "antenna.out").write_bytes(np.zeros(6 * 10).tobytes())
    assert ("tavrel_read_out: antenna.out: 480 bytes, but the case case.mat has no probes in "
            "this world (no objectMap3D_outputIndices), so the file should be empty") in octave(
        "tavrel_read_out('antenna.out', 'case.mat')", tmp_path, status=1)


@pytest.mark.parametrize("members", [("real", "imag"), ("r", "i")], ids=["real-imag", "r-i"])
def test_the_octave_spectrum_reader_reads_the_python_readers_values(tmp_path, members):
    """Octave 7 has no HDF5 attribute reader, and its load reads a compound of r and i (how
    the program stores complex values) as zeros: the reader then leaves those values empty and
    says so, and gives the magnitudes and the flux. A compound of real and imag it reads."""
    pytest.importorskip("h5py")
    import spectra_fixture as fixture
    from tavrel_tools.spectra import read_spectra
    fixture.standard(tmp_path / "spectra.h5", members=members)
    done = subprocess.run([OCTAVE, "--no-gui", "--norc", "-q", "--eval", "addpath('%s'); "
                           "s = tavrel_read_spectra('spectra.h5'); b = s.box; w = s.below; "
                           "printf('%%s\\n', strjoin(fieldnames(s)', ','), b.kind, w.kind, "
                           "strjoin(b.components, ','), w.plane, w.component.H1); "
                           "printf('%%d ', size(b.abs.Hz), numel(b.Hz), b.first, w.first, w.index, "
                           "size(w.E2)); "
                           "printf('\\n'); printf('%%.17g ', b.abs.Hz(4, 1, 2, 3), "
                           "w.flux, b.positions.Hz.x, w.positions.H2.x(2)); printf('\\n'); "
                           "if ~isempty(b.Hz); printf('%%.17g ', real(b.Hz(4, 1, 2, 3)), "
                           "imag(b.Hz(4, 1, 2, 3)), imag(w.E2(3, 1, 4))); end" % MATLAB],
                          cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    text = done.stdout.splitlines()
    python = read_spectra(tmp_path / "spectra.h5")
    box, below = python["box"], python["below"]
    assert text[:6] == ["below,box,layer_y", "fields", "flux", "Ex,Hz", "z", "Hx"]
    ints = [int(v) for v in text[6].split()]
    readable = members == ("real", "imag")
    # Octave's arrays are nx-by-ny-by-nz-by-frequencies: (i, j, k, f) from 1 is [f, k, j, i].
    # The plane's z step, unknown to Octave from the plane alone, is the box's.
    assert ints == [4, 3, 3, 3, 108 if readable else 0, 2, 3, 4, 0, 0, 4, 4] + (
        [8, 1, 4] if readable else [0, 0])
    values = [float(v) for v in text[7].split()]
    import h5py
    with h5py.File(tmp_path / "spectra.h5", "r") as f:
        assert values[0] == f["box/Hz_abs"][2, 1, 0, 3]  # the file's own magnitude
    np.testing.assert_array_equal(values[1:5], below.flux)
    np.testing.assert_allclose(values[5:9], box.positions("Hz")[0], rtol=1e-14)
    assert values[9] == pytest.approx(below.positions("H2")[0][1], rel=1e-14)
    if readable:
        assert [float(v) for v in text[8].split()] == [
            box["Hz"][2, 1, 0, 3].real, box["Hz"][2, 1, 0, 3].imag, below["E2"][3, 0, 2].imag]
        assert "warning" not in done.stderr
    else:
        assert len(text) == 8
        assert ("tavrel_read_spectra: Octave's load cannot read the complex values of below/E1, "
                "below/E2, below/H1, below/H2, box/Ex, box/Hz, layer_y/Ey (a compound of r and "
                "i): left empty") in done.stderr


@pytest.mark.parametrize("make, call, message", [
    ("standard", "tavrel_read_spectra('f.h5', 'nosuch')",
     "f.h5 has no request nosuch; its requests: below, box, layer_y"),
    ("text", "tavrel_read_spectra('f.h5')", "f.h5 is not a spectrum file (not an HDF5 file)"),
    ("other-hdf5", "tavrel_read_spectra('f.h5')",
     "f.h5 is not a spectrum file: no group holds frequencies, x, y, z"),
    ("none", "tavrel_read_spectra('f.h5')", "cannot open f.h5: no such file"),
])
def test_the_octave_spectrum_reader_refuses_in_one_line(tmp_path, make, call, message):
    if make == "standard":
        pytest.importorskip("h5py")
        import spectra_fixture as fixture
        fixture.standard(tmp_path / "f.h5", members=("real", "imag"))
    elif make == "other-hdf5":
        h5py = pytest.importorskip("h5py")
        with h5py.File(tmp_path / "f.h5", "w") as f:
            f["g/values"] = np.arange(3.0)
    elif make == "text":
        (tmp_path / "f.h5").write_text("# Created by Octave\n")
    text = octave("try; %s; catch e; printf('%%s\\n', e.message); end" % call, tmp_path)
    assert text == "tavrel_read_spectra: %s\n" % message
