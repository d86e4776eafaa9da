"""The MATLAB/Octave functions, run with Octave when it is installed."""
import os
import shutil
import subprocess

import numpy as np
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
