"""Reading a run's probe files, and the 1-D model of the cell updates against the program."""
import re

import numpy as np
import pytest

from cases import small_case
from tavrel_tools import fdtd1d, read_output
from tavrel_tools.reader import OutputError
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


@pytest.fixture
def four_step_case(tmp_path):
    """A case of 4 steps whose layer world has 2 probes, and a layer.out of n records."""
    small_case(steps=4).save(tmp_path / "case.mat")

    def layer_out(records, extra=b""):
        path = tmp_path / "layer.out"
        path.write_bytes(np.arange(6.0 * records).astype("<f8").tobytes() + extra)
        return str(path)
    return str(tmp_path / "case.mat"), layer_out


MISFITS = [
    # (records in layer.out, bytes more, read_output's arguments, words of the error)
    (2 * 4, b"\1\2\3", {}, "387 bytes are not a whole number of steps of 2 probes (96 bytes a "
     "step; they make 4 steps and 3 bytes), but the case"),
    (2 * 5, b"", {}, "480 bytes hold 5 steps of 2 probes (96 bytes a step), but the case"),
    (2 * 3, b"", {}, "hold 3 steps of 2 probes"),
    (2 * 5, b"", {"partial": True}, "hold 5 steps"),  # more steps than the case: never a fit
    (3 * 4, b"", {}, "576 bytes hold 6 steps of 2 probes"),
    (1 * 6, b"", {"case": None, "probes": 4}, "288 bytes are not a whole number of steps of 4 "
     "probes (192 bytes a step; they make 1 step and 96 bytes)"),
    (1, b"", {"case": None, "probes": 0}, "48 bytes, but 0 probes were given"),
]


@pytest.mark.parametrize("records, extra, args, words", MISFITS)
def test_a_file_that_does_not_fit_its_case_is_refused(four_step_case, records, extra, args, words):
    case, layer_out = four_step_case
    path = layer_out(records, extra)
    with pytest.raises(OutputError, match=re.escape(words)) as error:
        read_output(path, **dict({"case": case}, **args))
    if args.get("case", case) is not None:
        assert "runs 4 steps (its source length)" in str(error.value)


def test_a_run_stopped_early_reads_with_partial(four_step_case):
    case, layer_out = four_step_case
    out = read_output(layer_out(2 * 3), case, partial=True)
    assert out.data.shape == (3, 2, 6)
    with pytest.warns(UserWarning, match="do not make a whole step"):
        out = read_output(layer_out(2 * 2 + 1, b"\1\2\3"), case, partial=True)
    assert out.data.shape == (2, 2, 6) and out.data[1, 1, 5] == 6 * 4 - 1


def test_unknown_components_and_probes_name_the_valid_ones(four_step_case):
    case, layer_out = four_step_case
    out = read_output(layer_out(2 * 4), case)
    assert out.data.shape == (4, 2, 6) and out.series("Hz", "below")[-1] == 6 * 8 - 1
    for ask, words in ((lambda: out["Eq"], "the components are Ex, Ey, Ez, Hx, Hy, Hz"),
                       (lambda: out.series("Ey", "top"), "its probes are 'above', 'below'"),
                       (lambda: out.series("Ey", 2), "its 2 probes are numbered 0 to 1")):
        with pytest.raises(KeyError, match=words):
            ask()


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
