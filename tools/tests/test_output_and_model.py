"""Reading a run's probe files, and the 1-D model of the cell updates against the program."""
import numpy as np
import pytest

from cases import small_case
from tavrel_tools import fdtd1d, read_output
from tavrel_tools.rt import layer_column


@pytest.fixture(scope="module")
def finished_run(tmp_path_factory, tavrel):
    import subprocess
    folder = tmp_path_factory.mktemp("run")
    case = small_case(steps=300)
    case.save(folder / "case.mat")
    done = subprocess.run([tavrel, str(folder / "case.mat")], cwd=folder, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stdout
    return folder, case


def test_the_reader_gives_what_a_direct_decoding_gives(finished_run):
    folder, case = finished_run
    for name, probes in (("layer.out", 2), ("wire.out", 1), ("antenna.out", 2)):
        out = read_output(str(folder / name), str(folder / "case.mat"))
        raw = np.fromfile(folder / name, dtype="<f8").reshape(-1, probes, 6)
        assert out.data.shape == (case.steps, probes, 6)
        np.testing.assert_array_equal(np.asarray(out.data), raw)
        np.testing.assert_array_equal(out["Ey"], raw[:, :, 1])
        assert np.allclose(out.time, (np.arange(case.steps) + 1) * case.dt)
        assert isinstance(out.data, np.memmap)
    layer = read_output(str(folder / "layer.out"), str(folder / "case.mat"))
    assert layer.labels == ["above", "below"]
    assert layer.probe_cells[1] == (9, 0, 12)
    assert np.abs(layer.series("Ey", "above")).max() > 0.1  # the pulse passed


def test_a_partial_last_record_is_left_out(tmp_path):
    values = np.arange(2 * 3 * 6, dtype="<f8")
    path = tmp_path / "layer.out"
    path.write_bytes(values.tobytes() + b"\1\2\3")
    with pytest.warns(UserWarning, match="do not make a whole step"):
        out = read_output(str(path), probes=3)
    assert out.data.shape == (2, 3, 6)
    assert out.data[1, 2, 5] == values[-1]


def test_the_1d_model_reproduces_the_layer_world_bit_for_bit(finished_run):
    """The PML study rests on this model: the layer world of a plane-wave run is uniform in x,
    so its centre column must step exactly as the model's line."""
    folder, case = finished_run
    column = layer_column(str(folder / "case.mat"))
    n = len(column)
    pml = np.zeros((1, n), dtype=bool)
    S = {a: np.zeros((1, n)) for a in "xyz"}
    K = {a: np.ones((1, n)) for a in "xyz"}
    eps = np.ones((1, n))
    for k, element in enumerate(column):
        eps[0, k] = float(np.ravel(element["epsr"])[0])
        if str(np.ravel(element["type"])[0]) == "PMLCell":
            pml[0, k] = True
            for a in "xyz":
                S[a][0, k] = float(np.ravel(element["S" + a])[0])
                K[a][0, k] = float(np.ravel(element["K" + a])[0])
    line = fdtd1d.Line("z", case.delta[2], case.dt, pml, S, K, eps)
    out = read_output(str(folder / "layer.out"), str(folder / "case.mat"))
    row = n - out.case.meta["worlds"]["layer"]["pml_counts"][2] - 2
    probes = [cell[2] for cell in out.probe_cells]
    model = np.empty((case.steps, len(probes), 6))
    for step, sample in enumerate(out.case.source):
        line.update_e()
        line.f["Ey"][:, row] += sample
        line.update_h()
        for p, z in enumerate(probes):
            model[step, p] = [line.f[c][0, z] for c in fdtd1d.COMPONENTS]
    np.testing.assert_array_equal(model, np.asarray(out.data))
