"""A run of tavrel that writes spectra, read back and drawn."""
import numpy as np
import pytest

import spectra_fixture as fixture

pytest.importorskip("h5py")

from tavrel_tools.plot_cli import main as plot_main  # noqa: E402
from tavrel_tools.spectra import read_spectra  # noqa: E402


def plot(*argv):
    return plot_main([str(a) for a in argv])


def test_a_run_through_the_builder_the_reader_and_both_pictures(tmp_path, run_tavrel):
    """A tiny case and its reference with a DFT plane and two flux planes: the file holds what
    was asked for, each flux is the flow of the file's own E and H, and the pictures draw."""
    from cases import small_case
    frequencies = [2e14, 6e14, 1e15]
    folders = {}
    for name in ("slab", "reference"):
        case = small_case(steps=120)
        if name == "reference":
            case.layer.regions.clear()
        case.dft("layer", "Ey Hx", frequencies, plane=("y", 0), name="mid")
        case.flux("layer", "z", 40, frequencies, name="above")
        case.flux("layer", "z", 10, frequencies, box=((2, 0, 10), (15, 0, 10)), name="below")
        case.save(tmp_path / (name + ".mat"), program=False)
        run = run_tavrel(tmp_path / (name + ".mat"), tmp_path / name)
        assert run.status == 0, run.stdout + run.stderr
        folders[name] = tmp_path / name / "spectra.h5"
    spectra = read_spectra(folders["slab"])
    assert spectra.names == ["above", "below", "mid"]
    mid, above, below = spectra["mid"], spectra["above"], spectra["below"]
    assert (mid.kind, mid.world, mid.components, mid.steps) == ("fields", "layer", ("Ey", "Hx"),
                                                               120)
    assert mid["Ey"].shape == (3, 60, 1, 18) and list(mid.frequencies) == frequencies
    assert (below.first, below.last, below["E2"].shape) == ((2, 0, 10), (15, 0, 10), (3, 1, 14))
    assert above.names == {"E1": "Ex", "E2": "Ey", "H1": "Hx", "H2": "Hy"}
    for plane in (above, below):
        flow = fixture.flow(plane.data) * plane.area
        np.testing.assert_allclose(plane.flux, flow, rtol=1e-12, atol=1e-12 * abs(flow).max())
    assert np.abs(above.flux).max() > 0
    for argv in (["dft", folders["slab"], "--request", "mid", "--frequency", "6e14",
                  "--reference", folders["reference"], "--case", tmp_path / "slab.mat"],
                 ["flux", folders["slab"], "--reference", folders["reference"],
                  "--transmission", "below", "--reflection", "above"]):
        out = tmp_path / (argv[0] + ".png")
        assert plot(*argv, "-o", out) == 0
        assert out.stat().st_size > 10000
