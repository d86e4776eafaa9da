"""The snapshot reader on files laid out as the program writes them."""
import os
import signal

import numpy as np
import pytest

import snapshot_fixture as fixture
from tavrel_tools.snapshots import SnapshotError, read_snapshots

pytest.importorskip("h5py")


@pytest.mark.parametrize("fixed_strings", [True, False], ids=["fixed-strings", "vlen-strings"])
def test_every_series_reads_back_with_its_steps_and_positions(tmp_path, fixed_strings):
    path = tmp_path / "snapshots.h5"
    written = {s["name"]: s for s in fixture.standard(path, fixed_strings)}
    snaps = read_snapshots(path)
    assert snaps.names == ["box", "wire_xz"]
    box = snaps["box"]
    assert (box.world, box.components, box.first, box.last) == (
        "antenna", ("Ex", "Ey", "Ez"), (2, 3, 4), (5, 5, 6))
    assert (box.every, box.start, box.stop, box.frames, box.shape) == (3, 3, 12, 4, (3, 3, 4))
    assert box.delta == fixture.DELTA and box.dt == fixture.DT
    np.testing.assert_array_equal(box.steps, [3, 6, 9, 12])
    np.testing.assert_array_equal(box.time, box.steps * fixture.DT)
    # Sample [f, k, j, i]: frame f, cell (first + (i, j, k)).
    assert box["Ey"][2, 1, 0, 3] == fixture.value("Ey", 2, 1, 0, 3)
    np.testing.assert_array_equal(box["Ex"], written["box"]["data"]["Ex"])
    assert box.units == {"Ex": "V/m", "Ey": "V/m", "Ez": "V/m"}
    dx, dy, dz = fixture.DELTA
    x, y, z = box.positions("Ex")
    np.testing.assert_allclose(x, (np.arange(2, 6) + 0.5) * dx, rtol=1e-15)
    np.testing.assert_allclose(y, np.arange(3, 6) * dy, rtol=1e-15)
    np.testing.assert_allclose(z, np.arange(4, 7) * dz, rtol=1e-15)
    assert box.positions("Ez")[2][0] == pytest.approx(4.5 * dz, rel=1e-15)

    plane = snaps["wire_xz"]
    assert plane.world == "wire" and plane.shape == (3, 1, 6)
    np.testing.assert_array_equal(plane.steps, [2, 6, 10])
    assert plane.units["Hy"] == "A/m"
    hx, hy, hz = plane.positions("Hy")
    assert (hx[0], hz[0]) == pytest.approx((1.5 * dx, 2.5 * dz), rel=1e-15)


@pytest.mark.parametrize("ask, message", [
    (lambda s: s["nosuch"], "has no series nosuch; its series: box, wire_xz"),
    (lambda s: s["box"]["Hz"], "series box has no component Hz; it holds Ex, Ey, Ez"),
    (lambda s: s["wire_xz"].positions("Ex"), "series wire_xz has no component Ex; it holds Ez, Hy"),
])
def test_a_wrong_series_or_component_names_the_valid_ones(tmp_path, ask, message):
    fixture.standard(tmp_path / "s.h5")
    with pytest.raises(SnapshotError, match=message):
        ask(read_snapshots(tmp_path / "s.h5"))


def _hdf5_without_format(path):
    fixture.write(path, [fixture.series("a", "layer", ("Ex",), (0, 0, 0), (1, 0, 1))],
                  format_text=None)


def _other_format(path):
    fixture.write(path, [], format_text="something else 3")


def _text_file(path):
    path.write_text("# Created by Octave\n")


@pytest.mark.parametrize("make, message", [
    (_text_file, "is not a snapshot file \\(not an HDF5 file\\)"),
    (_hdf5_without_format, "is not a snapshot file: its format attribute is missing"),
    (_other_format, "its format attribute is 'something else 3', not 'tavrel snapshots 1'"),
    (lambda path: None, "cannot open .*: no such file"),
])
def test_a_file_that_is_not_a_snapshot_file_is_refused_in_one_line(tmp_path, make, message):
    path = tmp_path / "f.h5"
    make(path)
    with pytest.raises(SnapshotError, match=message) as e:
        read_snapshots(path)
    assert "\n" not in str(e.value)


def test_a_component_of_the_wrong_shape_is_refused(tmp_path):
    s = fixture.series("a", "antenna", ("Ez",), (0, 0, 0), (2, 2, 2))
    s["data"]["Ez"] = s["data"]["Ez"][:, :, :, :2]
    fixture.write(tmp_path / "s.h5", [s])
    with pytest.raises(SnapshotError, match="component Ez has shape \\(4, 3, 3, 2\\), not"):
        read_snapshots(tmp_path / "s.h5")


@pytest.mark.parametrize("written", [0, 2, 4])
def test_only_the_frames_written_are_read(tmp_path, written):
    path = tmp_path / "snapshots.h5"
    data = {s["name"]: s for s in fixture.standard(path, box_written=written)}["box"]["data"]
    box = read_snapshots(path)["box"]
    assert (box.frames, box.requested) == (written, 4)
    np.testing.assert_array_equal(box.steps, [3, 6, 9, 12][:written])
    np.testing.assert_array_equal(box.time, box.steps * fixture.DT)
    for c in ("Ex", "Ey", "Ez"):
        assert box[c].shape == (written, 3, 3, 4)
        np.testing.assert_array_equal(box[c], data[c][:written])
    assert read_snapshots(path)["wire_xz"].frames == 3  # no count: every frame


@pytest.mark.parametrize("written, shown", [(-1, "-1"), (5, "5"), ([1, 2], "1 2")])
def test_a_count_of_frames_written_out_of_range_is_refused(tmp_path, written, shown):
    fixture.standard(tmp_path / "s.h5", box_written=written)
    with pytest.raises(SnapshotError, match="series box lists %s frames written of its 4 steps"
                       % shown):
        read_snapshots(tmp_path / "s.h5")


def test_a_killed_runs_file_reads_as_the_frames_it_wrote(tmp_path, tavrel):
    """SIGKILL in the loop: h5py opens the file, and the reader gives the first frames of the
    complete run, bit for bit, and nothing after them."""
    import subprocess
    import time
    from cases import small_case
    case = small_case(steps=3000)
    case.snapshot("antenna", "Ez", every=1, box=((3, 5, 5), (5, 5, 7)), name="box")
    case.save(tmp_path / "case.mat")
    env = dict(os.environ, OMP_NUM_THREADS="1")
    runs = {}
    for name in ("complete", "killed"):
        folder = tmp_path / name
        folder.mkdir()
        p = subprocess.Popen([tavrel, str(tmp_path / "case.mat")], cwd=folder, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if name == "killed":
            deadline = time.monotonic() + 60
            while not (folder / "snapshots.h5").exists() and p.poll() is None and \
                    time.monotonic() < deadline:
                time.sleep(0.001)
            time.sleep(0.01)
            p.kill()
        runs[name] = p.wait(timeout=600)
    assert runs["complete"] == 0
    complete = read_snapshots(tmp_path / "complete" / "snapshots.h5")["box"]
    assert complete.frames == 3000
    killed = read_snapshots(tmp_path / "killed" / "snapshots.h5")["box"]
    assert killed.requested == 3000 and killed.frames <= 3000
    if runs["killed"] == -signal.SIGKILL:
        assert killed.frames < 3000
    np.testing.assert_array_equal(killed.steps, complete.steps[:killed.frames])
    assert np.array_equal(killed["Ez"], complete["Ez"][:killed.frames])


def test_a_cases_snapshots_hold_the_probe_records_of_their_cells(tmp_path, run_tavrel):
    """Requests made with Case.snapshot reach the program, and what the reader gives back is,
    bit for bit, what the probes of the same cells recorded after the same steps."""
    from cases import small_case
    from tavrel_tools import read_output
    case = small_case(steps=30)
    case.snapshot("antenna", "E H", every=4, box=((3, 5, 5), (5, 5, 7)), start=2, name="box")
    case.snapshot("layer", "Ey", every=10)
    case.save(tmp_path / "case.mat")
    assert run_tavrel(tmp_path / "case.mat", tmp_path).status == 0
    snaps = read_snapshots(tmp_path / "snapshots.h5")
    assert sorted(snaps.names) == ["box", "snapshot2"]
    box = snaps["box"]
    assert list(box.steps) == [2, 6, 10, 14, 18, 22, 26, 30]
    probes = read_output(tmp_path / "antenna.out", tmp_path / "case.mat")
    for p, (i, j, k) in enumerate(probes.probe_cells):  # (5, 5, 5) and (3, 5, 7)
        for c, name in enumerate(("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")):
            frames = box[name][:, k - 5, j - 5, i - 3]
            assert np.array_equal(frames, probes.data[box.steps - 1, p, c]), (p, name)
    layer = snaps["snapshot2"]
    assert layer["Ey"].shape == (3, 60, 1, 18) and list(layer.steps) == [10, 20, 30]
