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


def octave(code, folder):
    done = subprocess.run([OCTAVE, "--no-gui", "--norc", "-q", "--eval",
                           "addpath('%s'); %s" % (MATLAB, code)], cwd=folder,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_a_case_built_in_octave_runs_and_its_output_reads_back(tmp_path, run_tavrel):
    octave("tavrel_example_case('case.mat');", tmp_path)
    check = subprocess.run([os.path.join(MATLAB, "..", "bin", "tavrel-case"), "check",
                            str(tmp_path / "case.mat")], capture_output=True, text=True)
    assert check.returncode == 0 and "no problems found" in check.stdout, check.stdout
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
