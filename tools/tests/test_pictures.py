"""tavrel-plot's pictures of snapshots and of a case, and probe plots with many probes."""
import os
import subprocess

import numpy as np
import pytest

import snapshot_fixture as fixture
from cases import small_case
from tavrel_tools import Box, Lorentz, plotting, read_output

os.environ["MPLBACKEND"] = "Agg"
BIN = os.path.join(os.path.dirname(__file__), "..", "bin")


def plot(*args):
    return subprocess.run([os.path.join(BIN, "tavrel-plot"), *map(str, args)],
                          capture_output=True, text=True, timeout=300)


def assert_picture(path, width=400, height=300, frames=1):
    """A real picture: its size, its frame count, and more than a few colours in every frame."""
    from PIL import Image
    with Image.open(path) as image:
        assert image.size[0] >= width and image.size[1] >= height, image.size
        assert getattr(image, "n_frames", 1) == frames
        for f in range(frames):
            image.seek(f)
            colours = image.convert("RGB").getcolors(maxcolors=1 << 20)
            assert colours is not None and len(colours) > 20, "frame %d is nearly flat" % f


@pytest.fixture
def snapfile(tmp_path):
    pytest.importorskip("h5py")
    path = tmp_path / "snapshots.h5"
    fixture.write(path, [
        fixture.series("box", "antenna", ("Ex", "Ez", "Hy"), (2, 3, 4), (31, 11, 25), every=2,
                       stop=24, wave=True),
        fixture.series("xz", "wire", ("Ez",), (0, 0, 0), (39, 0, 29), every=5, stop=30,
                       wave=True)])
    return path


@pytest.mark.parametrize("args", [
    ("--series", "box", "--component", "Ez"),                  # a box: its middle x-z plane
    ("--series", "box", "--slice", "z=10", "--frame", "0"),   # another plane of it
    ("--series", "xz", "--frame", "-2"),                      # a plane series
], ids=["box-default", "box-slice", "plane"])
def test_a_snapshot_frame_is_a_picture(snapfile, tmp_path, args):
    png = tmp_path / "frame.png"
    done = plot("snapshot", snapfile, *args, "-o", png)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "wrote %s\n" % png
    assert_picture(png)


def test_an_animation_has_every_frame(snapfile, tmp_path):
    gif = tmp_path / "movie.gif"
    done = plot("snapshot", snapfile, "--series", "box", "--component", "Hy", "--animate", gif)
    assert done.returncode == 0, done.stderr
    assert_picture(gif, frames=12)


@pytest.mark.parametrize("args, message", [
    ((), "holds the series box, xz: choose one with --series"),
    (("--series", "yz"), "has no series yz; its series: box, xz"),
    (("--series", "xz", "--component", "Hx"), "series xz has no component Hx; it holds Ez"),
    (("--series", "xz", "--frame", "6"), "series xz has frames 0 .. 5; --frame 6 lies outside"),
    (("--series", "box", "--slice", "z=3"), "series box holds z = 4 .. 25; --slice z=3 lies"),
    (("--series", "box", "--slice", "w=3"), "--slice takes axis=index"),
    (("--series", "xz", "--animate", "movie.avi"), "cannot tell the animation's format"),
])
def test_snapshot_mistakes_get_one_line(snapfile, args, message):
    done = plot("snapshot", snapfile, *args)
    assert done.returncode == 1
    assert message in done.stderr and done.stderr.count("\n") == 1, done.stderr
    assert "Traceback" not in done.stderr


def test_a_file_that_is_not_a_snapshot_file_gets_one_line(tmp_path):
    path = tmp_path / "antenna.out"
    np.zeros(12).tofile(path)
    done = plot("snapshot", path)
    assert done.returncode == 1
    assert done.stderr == "tavrel-plot snapshot: %s is not a snapshot file (not an HDF5 " \
                          "file)\n" % path


def geometry_case(path, wire_nx=26):
    case = small_case()
    case.antenna.add(Box((-30e-9, -30e-9, 10e-9), (30e-9, 30e-9, 30e-9)),
                     Lorentz([2e15], [1e15], [1e14]))
    case.wire.size(wire_nx, 30)
    case.save(path, force=True)


@pytest.mark.parametrize("wire_nx, args", [
    (26, ()),
    (26, ("--slice", "x=3")),
    (27, ()),  # the worlds cannot be centred: no boxes, the rest is drawn
], ids=["centre-planes", "one-plane", "refused-case"])
def test_the_geometry_of_a_case_is_a_picture(tmp_path, wire_nx, args):
    geometry_case(tmp_path / "case.mat", wire_nx)
    png = tmp_path / "geometry.png"
    done = plot("geometry", tmp_path / "case.mat", *args, "-o", png)
    assert done.returncode == 0, done.stderr
    assert_picture(png, width=700, height=600)


def test_the_geometry_draws_the_worlds_boxes_and_probes(tmp_path):
    from tavrel_tools.geometry_plot import Geometry
    geometry_case(tmp_path / "case.mat")
    g = Geometry(str(tmp_path / "case.mat"))
    epsr, lorentz = g.materials["antenna"]
    assert epsr[5, 5, 5] == 4.0 and epsr[0, 0, 0] == 1.0 and lorentz.sum() > 0
    # The layer holds the box that feeds the wire; the wire that box and the antenna's.
    assert [label for label, _, _ in g.boxes("layer")] == ["TF/SF box feeding the wire"]
    assert len(g.boxes("wire")) == 2
    (x0, x1), (y0, y1), (z0, z1) = g.boxes("antenna")[0][2]
    assert (x0, x1, y0, y1, z0, z1) == (3, 7, 3, 7, 3, 7)  # a 6-cell interior less 1 a side
    assert [label for label, _ in g.probes["layer"]] == ["above", "below"]


def _v73(path):
    import h5py
    with h5py.File(path, "w", userblock_size=512) as f:
        f["delX"] = 1.0
    with open(path, "r+b") as f:
        f.write(b"MATLAB 7.3 MAT-file, Platform: GLNXA64".ljust(116))


@pytest.mark.parametrize("make, message", [
    (_v73, "is a v7.3 (HDF5) MAT-file, which this tool cannot read; save the case with -v7"),
    (lambda p: p.write_text("# Created by Octave 7.3.0\n# name: delX\n"), "is Octave's text"),
    (lambda p: p.write_text("delX = 1\n"), "is not a MAT-file of level 5 or 7"),
    (lambda p: None, "cannot open"),
], ids=["v7.3", "octave-text", "text", "missing"])
def test_geometry_refuses_what_it_cannot_read_in_one_line(tmp_path, make, message):
    path = tmp_path / "case.mat"
    make(path)
    done = plot("geometry", path, "-o", tmp_path / "g.png")
    assert done.returncode == 1 and message in done.stderr, done.stderr
    assert done.stderr.count("\n") == 1 and not (tmp_path / "g.png").exists()


def many_probes(tmp_path, count):
    """A case with count antenna probes and a made-up probe file for it."""
    case = small_case(steps=64)
    for i in range(count):
        case.antenna.probe(index=(2 + i % 6, 5, 2 + (i // 6) % 6), label="a%d" % i)
    case.save(tmp_path / "case.mat")
    probes = count + 2
    steps = np.arange(64)[:, None, None]
    records = np.sin(0.2 * steps + np.arange(probes)[None, :, None] + np.arange(6)) * np.exp(
        -((steps - 30) / 10.0) ** 2)
    records.astype("<f8").tofile(tmp_path / "antenna.out")
    return read_output(str(tmp_path / "antenna.out"), str(tmp_path / "case.mat"))


def legends_inside(fig):
    renderer = fig.canvas.get_renderer()
    legends = list(fig.legends) + [ax.get_legend() for ax in fig.axes if ax.get_legend()]
    assert legends
    for legend in legends:
        box = legend.get_window_extent(renderer)
        assert box.x0 >= 0 and box.y0 >= 0 and box.x1 <= fig.bbox.x1 and box.y1 <= fig.bbox.y1


@pytest.mark.parametrize("draw", [plotting.series, plotting.spectrum], ids=["series", "spectrum"])
@pytest.mark.parametrize("count, components, panels", [
    (23, ["Ex", "Hy"], 25),   # 25 probes: a panel each, E and H on their own axes
    (23, ["Ez"], 25),
    (0, ["Ex"], 1),           # 2 probes: one panel, a legend of the probes
])
def test_many_probes_get_a_panel_each_and_every_legend_stays_on_the_figure(
        tmp_path, draw, count, components, panels):
    out = many_probes(tmp_path, count)
    fig = draw(out, tmp_path / "p.png", components=components)
    titled = [ax for ax in fig.axes if ax.get_visible() and ax.get_lines()]
    main = {id(ax) for ax in titled if ax.get_title() or panels == 1}
    if draw is plotting.series and panels == 1:
        panels = len(components)
    assert len(main) == panels
    legends_inside(fig)
    if panels > 1 and count:
        assert {ax.get_title() for ax in titled if ax.get_title()} == set(out.labels)
    assert_picture(tmp_path / "p.png")


def test_too_many_probes_ask_for_a_choice(tmp_path):
    out = many_probes(tmp_path, plotting.MOST)
    with pytest.raises(ValueError, match="choose at most 48 with --probe"):
        plotting.series(out, tmp_path / "p.png")
    fig = plotting.series(out, tmp_path / "p.png", probes=["a3", "a4", "7"])
    assert {t.get_text() for t in fig.axes[0].get_legend().get_texts()} == {"a3", "a4", "a5"}


def test_the_spectrums_db_axis_names_its_reference(tmp_path):
    fig = plotting.spectrum(many_probes(tmp_path, 0), tmp_path / "s.png", components=["Ex"])
    assert fig.axes[0].get_ylabel() == "amplitude (dB re the largest peak)"


# ------------------------------------------------------------------ scales, units and frames

@pytest.mark.parametrize("given, values, low, high, note", [
    ({"vmax": 2.0}, [0, 5], -2.0, 2.0, ""),
    ({"vmin": -1.0, "vmax": 3.0}, [0, 5], -1.0, 3.0, ""),
    # 999 cells of 1 and one hot cell of 1000: the scale ends at 1, and the bar says so.
    ({}, [1.0] * 999 + [-1000.0], -1.0, 1.0, "clipped at the 99.5th percentile"),
    ({"clip": 100}, [1.0] * 999 + [-1000.0], -1000.0, 1000.0, "largest |value|"),
    ({}, [0.0, 0.0], -1.0, 1.0, "no field"),
    ({}, [0.0] * 50 + [0.5, -0.5], -0.5, 0.5, "largest |value|"),  # cells without field
], ids=["vmax", "vmin-vmax", "clipped", "clip-100", "zero", "few-cells"])
def test_colour_limits(given, values, low, high, note):
    from tavrel_tools.field_plots import ColourScale
    got = ColourScale(**given).limits(np.array(values))
    assert got[:2] == pytest.approx((low, high)) and note in got[2]


@pytest.mark.parametrize("given, message", [
    ({"vmin": -1.0}, "--vmin needs --vmax"),
    ({"vmax": 0.0}, "give a value above 0"),
    ({"vmin": 2.0, "vmax": 1.0}, "must be below --vmax"),
    ({"vmax": float("nan")}, "not a finite number"),
    ({"clip": 0}, "--clip 0"),
])
def test_colour_limits_refused(given, message):
    from tavrel_tools.field_plots import ColourScale
    with pytest.raises(ValueError, match=message):
        ColourScale(**given)


@pytest.mark.parametrize("extent, unit", [
    (340e-9, "nm"), (1.2e-6, "nm"), (6e-6, "\u00b5m"), (2e-3, "\u00b5m"), (0.02, "mm"),
    (30.0, "m"), (1e-10, "nm")])
def test_lengths_are_drawn_in_a_unit_the_size_suggests(extent, unit):
    from tavrel_tools.field_plots import length_unit
    assert length_unit(extent)[1] == unit


def _centroid(g, role, epsr):
    """The centre of the cells of one permittivity, in the picture's frame."""
    cells = np.argwhere(g.materials[role][0] == epsr)
    return [float(np.mean((cells[:, a] + 0.5 - g.origin[role][a]) * g.delta[a]))
            for a in range(3)]


@pytest.mark.parametrize("centre", [(0, 0, 0), (20e-9, -10e-9, 10e-9)])
def test_the_geometry_is_drawn_where_the_builder_placed_the_shapes(tmp_path, centre):
    from tavrel_tools import Dielectric, Sphere
    from tavrel_tools.geometry_plot import Geometry, draw
    case = small_case()
    case.antenna.regions.clear()
    case.antenna.add(Sphere(centre, 25e-9), Dielectric(4.0))
    case.save(tmp_path / "case.mat", force=True)
    g = Geometry(str(tmp_path / "case.mat"))
    assert np.allclose(_centroid(g, "antenna", 4.0), centre, atol=1e-12)
    # The layer's slab spans z = -60 .. -20 nm, as placed.
    z = g.edges("layer", 2)
    slab = np.flatnonzero(g.materials["layer"][0][9, 0, :] == 2.25)
    assert z[slab[0]] == pytest.approx(-60e-9) and z[slab[-1] + 1] == pytest.approx(-20e-9)
    fig = draw(str(tmp_path / "case.mat"), tmp_path / "g.png")
    renderer = fig.canvas.get_renderer()
    panels = [ax for ax in fig.axes if ax.get_xlabel()]
    assert {ax.get_xlabel() for ax in panels} == {"x (nm)", "y (nm)"}
    for ax in panels:  # no exponent beside the axes; every probe label inside its panel
        assert ax.xaxis.get_offset_text().get_text() == ""
        assert ax.yaxis.get_offset_text().get_text() == ""
        box = ax.get_window_extent(renderer)
        for text in ax.texts:
            t = text.get_window_extent(renderer)
            assert box.x0 <= t.x0 and t.x1 <= box.x1 and box.y0 <= t.y0 and t.y1 <= box.y1, \
                text.get_text()
    sphere = [ax for ax in panels if ax.get_title().startswith("antenna")][0]
    assert sphere.get_xlim() == pytest.approx((-50, 50))  # a 6-cell interior, 2-cell PML


@pytest.fixture(scope="module")
def sphere_run(tmp_path_factory, tavrel):
    """A run with a sphere at the origin of the antenna world and a plane snapshot through it."""
    folder = tmp_path_factory.mktemp("sphere")
    pytest.importorskip("h5py")
    case = small_case(steps=30)
    case.snapshot("antenna", "Ey", every=10, plane=("y", 5), name="mid")
    case.save(folder / "case.mat")
    done = subprocess.run([tavrel, str(folder / "case.mat")], cwd=folder, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return folder


def test_a_snapshot_with_its_case_has_the_outline_in_the_cases_frame(sphere_run, tmp_path):
    from tavrel_tools import field_plots
    from tavrel_tools.geometry_plot import Geometry
    from tavrel_tools.snapshots import read_snapshots
    series = read_snapshots(str(sphere_run / "snapshots.h5"))["mid"]
    outline = Geometry(str(sphere_run / "case.mat")).outline("antenna")
    fig = field_plots.frame(series, "Ey", tmp_path / "f.png", outline=outline,
                            scale=field_plots.ColourScale(vmax=0.5))
    ax = fig.axes[0]
    assert ax.collections[0].get_clim() == (-0.5, 0.5)
    # Ey lies on the cells' x faces: sample i at (i - 5) x 10 nm, drawn 5 nm either side.
    assert ax.get_xlabel() == "x (nm)" and ax.get_xlim() == pytest.approx((-55, 45))
    lines = np.concatenate([c.get_segments() for c in ax.collections[1:]])
    # The sphere (radius 20 nm at the origin) and the PML's inner faces at +-30 nm.
    inner = lines[(np.abs(lines) < 29).all(axis=(1, 2))]
    assert len(inner) and np.abs(inner).max() == pytest.approx(20)
    assert np.any(np.isclose(np.abs(lines), 30)) and np.abs(lines).max() <= 50 + 1e-9
    done = plot("snapshot", sphere_run / "snapshots.h5", "--case", sphere_run / "case.mat",
                "--vmax", "0.2", "-o", tmp_path / "c.png")
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert_picture(tmp_path / "c.png")


@pytest.mark.parametrize("args, message", [
    (("--vmin", "-1"), "--vmin needs --vmax"),
    (("--clip", "99", "--vmax", "1"), "give either --clip or --vmax"),
])
def test_snapshot_scale_mistakes_get_one_line(sphere_run, args, message):
    done = plot("snapshot", sphere_run / "snapshots.h5", *args, "-o", "/dev/null")
    assert done.returncode == 1 and message in done.stderr, done.stderr
    assert done.stderr.count("\n") == 1


def test_a_snapshot_refuses_a_case_of_another_run(snapfile, tmp_path):
    case = small_case()
    case.save(tmp_path / "case.mat")  # an antenna world of 10 cells; the series reaches 31
    done = plot("snapshot", snapfile, "--series", "box", "--case", tmp_path / "case.mat",
                "-o", tmp_path / "f.png")
    assert done.returncode == 1 and "not the case of this run" in done.stderr, done.stderr


def test_spectra_normalised_to_the_incident_field(tmp_path):
    import warnings
    out = many_probes(tmp_path, 1)  # three probes, nine lines: one panel
    with warnings.catch_warnings(), np.errstate(all="raise"):
        warnings.simplefilter("error")
        fig = plotting.spectrum(out, tmp_path / "s.png", components=["Ex", "Ey", "Ez"],
                                normalise="a0")
        again = plotting.spectrum(out, tmp_path / "r.png", components=["Ex", "Ey", "Ez"],
                                  reference=out)
    ax = fig.axes[0]
    assert ax.get_ylabel() == "amplitude (dB re |E| or |H| at a0)"
    lines = {line.get_label(): line.get_ydata() for line in ax.get_lines()}
    # At a0 itself the three E components' shares of |E| add up to 1 wherever one is drawn.
    power = sum(10 ** (lines["a0 %s" % c] / 10) for c in ("Ex", "Ey", "Ez"))
    drawn = np.isfinite(power)
    assert drawn.any() and not drawn.all()  # frequencies without incident field are left out
    assert np.allclose(power[drawn], 1)
    # Against a reference run that is the run itself, every probe is its own incident field.
    for probe in out.labels:
        got = {line.get_label(): line.get_ydata() for line in again.axes[0].get_lines()}
        total = sum(10 ** (got["%s %s" % (probe, c)] / 10) for c in ("Ex", "Ey", "Ez"))
        assert np.allclose(total[np.isfinite(total)], 1)


def test_a_reference_run_of_other_steps_is_refused(tmp_path):
    out = many_probes(tmp_path, 0)
    records = np.fromfile(tmp_path / "antenna.out")
    records[:-6 * len(out.labels)].tofile(tmp_path / "short.out")  # one step less
    short = read_output(str(tmp_path / "short.out"), str(tmp_path / "case.mat"), world="antenna",
                        partial=True)
    with pytest.raises(ValueError, match="normalising needs the same steps"):
        plotting.spectrum(out, tmp_path / "s.png", reference=short)
    with pytest.raises(ValueError, match="has no probe nowhere"):
        plotting.spectrum(out, tmp_path / "s.png", normalise="nowhere")
