"""The command-line tools: help texts, plots written, cases written."""
import os
import subprocess

import pytest

from cases import small_case

BIN = os.path.join(os.path.dirname(__file__), "..", "bin")


def tool(name, *args):
    return subprocess.run([os.path.join(BIN, name), *map(str, args)], capture_output=True,
                          text=True, timeout=600)


@pytest.mark.parametrize("name", ["tavrel-case", "tavrel-plot"])
def test_help(name):
    done = tool(name, "--help")
    assert done.returncode == 0 and "usage: %s" % name in done.stdout


def test_plots_are_written(tmp_path, run_tavrel):
    case = small_case(steps=200)
    case.save(tmp_path / "case.mat")
    assert run_tavrel(tmp_path / "case.mat", tmp_path).status == 0
    for kind in ("series", "spectrum"):
        png = tmp_path / ("%s.png" % kind)
        done = tool("tavrel-plot", kind, tmp_path / "antenna.out", "--case", tmp_path / "case.mat",
                    "-o", png)
        assert done.returncode == 0, done.stderr
        assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and png.stat().st_size > 5000


@pytest.mark.parametrize("flag, first_element", [([], 15), (["--no-compress"], 14)])
def test_plane_wave_cases_are_compressed_unless_asked_not_to(flag, first_element, tmp_path):
    done = tool("tavrel-case", "plane-wave", "-o", tmp_path / "slab.mat", "--slab", "4:50e-9",
                "--steps", "100", *flag)
    assert done.returncode == 0, done.stderr
    data = (tmp_path / "slab.mat").read_bytes()
    assert int.from_bytes(data[128:132], "little") == first_element  # compressed, or a matrix


@pytest.mark.parametrize("layer", [("--slab", "4:50e-9"),
                                   # A Drude layer (no resonance) has no permittivity at f = 0.
                                   ("--lorentz", "2e15:0:1e14:30e-9")], ids=["slab", "drude"])
def test_plane_wave_case_and_reflection_plot(tmp_path, run_tavrel, layer):
    done = tool("tavrel-case", "plane-wave", "-o", tmp_path / "slab.mat", "--reference",
                tmp_path / "ref.mat", *layer, "--delta", "10e-9", "--steps", "1500",
                "--f0", "2e14", "--gap", "30")
    assert done.returncode == 0, done.stderr
    assert run_tavrel(tmp_path / "slab.mat", tmp_path / "run").status == 0
    assert run_tavrel(tmp_path / "ref.mat", tmp_path / "ref").status == 0
    png = tmp_path / "rt.png"
    done = tool("tavrel-plot", "rt", "--run", tmp_path / "run", "--reference", tmp_path / "ref",
                "--case", tmp_path / "slab.mat", "--reference-case", tmp_path / "ref.mat",
                "-o", png)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""  # no numpy warnings about the bins without incident energy
    worst = float(done.stdout.splitlines()[0].rsplit(" ", 1)[1])
    assert 0 <= worst < 0.2, done.stdout
    assert png.stat().st_size > 5000
    # The transmitted spectrum against the incident one at the same probe of the reference.
    done = tool("tavrel-plot", "spectrum", tmp_path / "run" / "layer.out", "--case",
                tmp_path / "slab.mat", "--reference", tmp_path / "ref" / "layer.out",
                "--reference-case", tmp_path / "ref.mat", "--normalise", "below",
                "--component", "Ey", "-o", tmp_path / "t.png")
    assert done.returncode == 0 and done.stderr == "", done.stderr
