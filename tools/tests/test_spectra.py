"""Reading spectrum files (spectra.h5) and the reflection and transmission of two runs' planes."""
import numpy as np
import pytest

import spectra_fixture as fixture

h5py = pytest.importorskip("h5py")

from tavrel_tools.spectra import SpectraError, read_spectra, reflection, transmission  # noqa


@pytest.fixture
def standard(tmp_path):
    path = tmp_path / "spectra.h5"
    return path, fixture.standard(path)


def test_the_reader_gives_each_request_as_written(standard):
    path, written = standard
    spectra = read_spectra(path)
    assert spectra.names == ["below", "box", "layer_y"]
    assert spectra.attrs["format"] == "tavrel spectra 1"
    box, below = spectra["box"], spectra["below"]
    assert (box.kind, box.world, box.components, box.first, box.last) == (
        "fields", "antenna", ("Ex", "Hz"), (2, 3, 4), (5, 5, 6))
    assert list(box.frequencies) == [1e14, 2e14, 3e14]
    assert (box.delta, box.dt, box.steps) == (fixture.DELTA, fixture.DT, fixture.STEPS)
    # [f, k, j, i] is cell first + (i, j, k) at frequency f, complex and exact.
    assert box["Hz"].shape == (3, 3, 3, 4) and box["Hz"].dtype == np.complex128
    assert box["Hz"][2, 1, 0, 3] == fixture.value("Hz", 2, 1, 0, 3)
    np.testing.assert_array_equal(box["Ex"], written[0]["data"]["Ex"])
    assert box.units == {"Ex": "V s/m", "Hz": "A s/m"}
    assert box.time_offsets == {"Ex": 1.0, "Hz": 1.5}
    x, y, z = box.positions("Hz")
    np.testing.assert_allclose(x, (np.arange(2, 6) + 0.5) * 10e-9, rtol=1e-15)
    np.testing.assert_allclose(z, np.arange(4, 7) * 20e-9, rtol=1e-15)

    assert (below.kind, below.world, below.plane, below.index, below.direction) == (
        "flux", "layer", "z", 4, "+z")
    assert below.names == {"E1": "Ex", "E2": "Ey", "H1": "Hx", "H2": "Hy"}
    # The rectangle as (frequencies, n2, n1): y (one cell in a 2-D world) by x.
    assert below["E1"].shape == (4, 1, 8) and below["Hy"] is below["H2"]
    np.testing.assert_array_equal(below["H1"], written[2]["data"]["H1"])
    assert below.area == pytest.approx(10e-9, rel=1e-15)  # per metre along y
    np.testing.assert_allclose(below.flux, fixture.flow(written[2]["data"]) * 10e-9, rtol=1e-14)
    # H2 (Hy) lies at E1's (Ex's) points, H1 at E2's, on the plane.
    assert below.offsets["H2"] == below.offsets["E1"] == (0.5, 0.0, 0.0)
    assert below.positions("H1")[0][0] == 0.0
    assert below.positions("E1")[2][0] == 4 * 20e-9


def test_the_tangential_components_of_each_plane(tmp_path):
    """E1, E2 follow the plane's axis in cyclic order, so that E1 conj(H2) - E2 conj(H1) is
    the flow towards +axis; the arrays keep the file's x, y, z order of the other two axes."""
    written = fixture.write(tmp_path / "s.h5", [
        fixture.flux("px", "antenna", "x", (3, 1, 2), (3, 4, 6), [1e14]),
        fixture.flux("py", "antenna", "y", (1, 2, 2), (5, 2, 4), [1e14]),
        fixture.flux("pz", "antenna", "z", (1, 1, 5), (3, 2, 5), [1e14])])
    spectra = read_spectra(tmp_path / "s.h5")
    assert [tuple(spectra[n].names.values()) for n in ("px", "py", "pz")] == [
        ("Ey", "Ez", "Hy", "Hz"), ("Ez", "Ex", "Hz", "Hx"), ("Ex", "Ey", "Hx", "Hy")]
    assert [spectra[n]["E1"].shape for n in ("px", "py", "pz")] == [(1, 5, 4), (1, 3, 5),
                                                                    (1, 2, 3)]
    np.testing.assert_array_equal(spectra["py"]["H2"], written[1]["data"]["H2"])
    # H2 (Hx on a y plane) lies at E1's (Ez's) points: Ez's offset, on the plane.
    assert spectra["py"].offsets["H2"] == (0.0, 0.0, 0.5)
    assert spectra["py"].area == pytest.approx(10e-9 * 20e-9, rel=1e-15)
    import h5py
    with h5py.File(tmp_path / "s.h5", "a") as f:
        f["py/E1"].attrs["component"] = np.bytes_("Ex")
    with pytest.raises(SpectraError, match="request py dataset E1 is Ex; on a y plane it is Ez"):
        read_spectra(tmp_path / "s.h5")


def test_a_compound_with_other_member_names_reads_as_complex(tmp_path):
    written = fixture.standard(tmp_path / "spectra.h5", members=("real", "imag"))
    spectra = read_spectra(tmp_path / "spectra.h5")
    np.testing.assert_array_equal(spectra["box"]["Hz"], written[0]["data"]["Hz"])
    np.testing.assert_array_equal(spectra["below"]["E2"], written[2]["data"]["E2"])


def plane_wave(amplitudes, frequencies, n=3):
    """A z plane of the layer world in TE: Ey and Hx of waves of the given complex amplitudes,
    going down (first) and up (second), the same on each of n cells."""
    eta = 376.73
    down, up = (np.asarray(a, dtype=complex).reshape(-1, 1, 1) * np.ones((1, 1, n))
                for a in amplitudes)
    zero = np.zeros_like(down)
    return {"E1": zero, "E2": down + up, "H1": (down - up) / eta, "H2": zero}


def test_reflection_and_transmission_of_two_runs(tmp_path):
    """Above the structure the run holds the incident wave and a reflected one of amplitude r,
    below it a transmitted one of amplitude t: R = |r|^2 and T = |t|^2 come back."""
    f = [1e14, 2e14, 3e14]
    incident = np.array([1.0, 2.0 - 1.0j, 0.5j])
    r = np.array([0.3, -0.2 + 0.4j, 0.0])
    t = np.array([0.8, 0.5j, 1.0])
    for name, above, below in (("run", plane_wave((incident, r * incident), f),
                                plane_wave((t * incident, 0 * incident), f)),
                               ("reference", plane_wave((incident, 0 * incident), f),
                                plane_wave((incident, 0 * incident), f))):
        fixture.write(tmp_path / (name + ".h5"), [
            fixture.flux("above", "layer", "z", (0, 0, 30), (2, 0, 30), f, data=above),
            fixture.flux("below", "layer", "z", (0, 0, 10), (2, 0, 10), f, data=below)])
    run, ref = read_spectra(tmp_path / "run.h5"), read_spectra(tmp_path / "reference.h5")
    np.testing.assert_allclose(reflection(run["above"], ref["above"]), np.abs(r) ** 2,
                               atol=1e-15)
    np.testing.assert_allclose(transmission(run["below"], ref["below"]), np.abs(t) ** 2,
                               rtol=1e-14)
    # The incident flow goes down: the fluxes themselves are negative.
    assert (ref["below"].flux < 0).all()
    with pytest.raises(SpectraError, match="not the same plane"):
        reflection(run["above"], ref["below"])


@pytest.mark.parametrize("make, call, message", [
    ("none", lambda s: None, "cannot open {path}: no such file"),
    ("text", lambda s: None, "{path} is not a spectrum file (not an HDF5 file)"),
    ("snapshots", lambda s: None, "{path} is not a spectrum file: its format attribute is "
     "'tavrel snapshots 1', not 'tavrel spectra 1'"),
    ("standard", lambda s: s["above"], "{path} has no request above; its requests: below, box, "
     "layer_y"),
    ("standard", lambda s: s["box"]["Ey"], "request box has no component Ey; it holds Ex, Hz"),
    ("standard", lambda s: s["below"]["Ez"], "request below has no component Ez; it holds E1 "
     "(Ex), E2 (Ey), H1 (Hx), H2 (Hy)"),
    ("cut", lambda s: None, "{path}: request below dataset E1 has shape (4, 1, 1, 7), not "
     "(frequencies, nz, ny, nx) = (4, 1, 1, 8)"),
])
def test_the_reader_refuses_in_one_line(tmp_path, make, call, message):
    path = tmp_path / "spectra.h5"
    if make == "text":
        path.write_text("not hdf5\n")
    elif make == "snapshots":
        fixture.write(path, [], format_text="tavrel snapshots 1")
    elif make == "standard":
        fixture.standard(path)
    elif make == "cut":
        fixture.standard(path)
        with h5py.File(path, "a") as f:
            del f["below/E1"]
            f["below/E1"] = np.zeros((4, 1, 1, 7), dtype=complex)
    with pytest.raises(SpectraError) as raised:
        call(read_spectra(path))
    assert str(raised.value) == message.format(path=path)


def test_intensity_brings_each_e_component_to_the_cell_centres(tmp_path):
    """Ex lies on the cells' y and z faces: its value at a centre is the mean of the four around
    it (of fewer at the box's last cells); Ez on the x and y faces alike. Hz is no E."""
    from tavrel_tools.spectra_plots import intensity
    written = fixture.write(tmp_path / "s.h5", [
        fixture.fields("box", "antenna", ("Ex", "Ez", "Hz"), (1, 1, 1), (2, 3, 2), [1e14, 2e14])])
    got = intensity(read_spectra(tmp_path / "s.h5")["box"], 1)
    ex, ez = (written[0]["data"][c][1] for c in ("Ex", "Ez"))  # (nz, ny, nx) = (2, 3, 2)

    def centred(values, axes):
        out = np.zeros(values.shape, dtype=complex)
        for k, j, i in np.ndindex(*values.shape):
            near = [(k, j, i)]
            for axis in axes:  # 0: x, 1: y, 2: z, in (k, j, i) order at 2 - axis
                step = [0, 0, 0]
                step[2 - axis] = 1
                near += [tuple(min(p + s, n - 1) for p, s, n in zip(q, step, values.shape))
                         for q in near]
            out[k, j, i] = np.mean([values[q] for q in near])
        return out

    expected = np.abs(centred(ex, (1, 2))) ** 2 + np.abs(centred(ez, (0, 1))) ** 2
    np.testing.assert_allclose(got, expected, rtol=1e-13)
    assert got.shape == (2, 3, 2)


def plot(*argv):
    from tavrel_tools.plot_cli import main
    return main([str(a) for a in argv])


def test_the_dft_and_flux_pictures(standard, tmp_path, capsys):
    path, _ = standard
    assert plot("dft", path, "--request", "layer_y", "-o", tmp_path / "a.png") == 0
    assert plot("dft", path, "--request", "box", "--frequency", "2.1e14", "--slice", "y=4",
                "--reference", path, "-o", tmp_path / "b.png") == 0
    assert plot("flux", path, "--reference", path, "--transmission", "below", "--reflection",
                "below", "-o", tmp_path / "c.png") == 0
    out = capsys.readouterr().out
    for name in ("a.png", "b.png", "c.png"):
        assert "wrote %s" % (tmp_path / name) in out
        assert (tmp_path / name).stat().st_size > 10000


@pytest.mark.parametrize("argv, message", [
    (["dft", "{path}"], "{path} holds the fields requests box, layer_y: choose one with "
     "--request"),
    (["dft", "{path}", "--request", "below"], "request below is a flux request: dft draws a "
     "fields request"),
    (["dft", "{path}", "--request", "box", "--reference", "{other}"], "the reference's request "
     "box is a fields request over (1, 1, 1) .. (2, 2, 2), the run's a fields request over "
     "(2, 3, 4) .. (5, 5, 6): not the same box"),
    (["dft", "{path}", "--request", "box", "--slice", "z=9"], "request box holds z = 4 .. 6; "
     "--slice z=9 lies outside"),
    (["dft", "{other}", "--request", "box"], "request box holds no E component (it holds Hz): "
     "no |E|^2 to draw"),
    (["flux", "{path}", "--reference", "{path}"], "name the transmission plane, the reflection "
     "plane or both; the run's flux requests: below"),
    (["flux", "{path}", "--reference", "{other}", "--reflection", "below"], "{other} has no "
     "request below; its requests: box"),
])
def test_the_spectrum_pictures_refuse_in_one_line(standard, tmp_path, capsys, argv, message):
    path, _ = standard
    other = tmp_path / "other.h5"
    fixture.write(other, [fixture.fields("box", "antenna", ("Hz",), (1, 1, 1), (2, 2, 2),
                                         [1e14, 2e14, 3e14])])
    words = dict(path=path, other=other)
    assert plot(*[a.format(**words) for a in argv], "-o", tmp_path / "x.png") == 1
    assert capsys.readouterr().err == "tavrel-plot %s: %s\n" % (argv[0],
                                                              message.format(**words))
    assert not (tmp_path / "x.png").exists()

