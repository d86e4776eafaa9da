"""Pictures of field snapshots: one frame of a plane as an image, or every frame as an animation."""
import shutil

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import animation  # noqa: E402

from .snapshots import SnapshotError  # noqa: E402

AXES = "xyz"
# Lengths are drawn in the smallest of these units in which the picture's largest extent stays
# below LONGEST: no exponent on the axes, at most four digits on a tick.
LENGTH_UNITS = ((1e-9, "nm"), (1e-6, "\u00b5m"), (1e-3, "mm"), (1.0, "m"))
LONGEST = 5000
# The default colour scale ends at this percentile of |value| over the cells with a field, so
# that a few hot cells (a sharp corner, a source cell) do not wash out the rest.
CLIP_PERCENTILE = 99.5


def length_unit(extent):
    """(metres per unit, unit name) for a picture whose largest extent is extent metres."""
    extent = abs(float(extent)) if np.isfinite(extent) else 0.0
    for size, name in LENGTH_UNITS:
        if extent < LONGEST * size:
            return size, name
    return LENGTH_UNITS[-1]


def length_text(value, unit):
    """A position in a picture's unit, e.g. "-35 nm"."""
    return "%.4g %s" % (value / unit[0] + 0.0, unit[1])


class ColourScale:
    """The colour limits of a picture and the words that say how they were chosen.

    vmax alone: -vmax .. vmax; vmin and vmax: as given; neither: symmetric about zero, at the
    clip percentile of |value| (100: the largest value)."""

    def __init__(self, vmin=None, vmax=None, clip=CLIP_PERCENTILE):
        if vmin is not None and vmax is None:
            raise ValueError("--vmin needs --vmax (--vmax alone gives -vmax .. vmax)")
        for name, v in (("--vmin", vmin), ("--vmax", vmax)):
            if v is not None and not np.isfinite(v):
                raise ValueError("%s %g is not a finite number" % (name, v))
        if vmax is not None and vmin is None and not vmax > 0:
            raise ValueError("--vmax %g: give a value above 0 (the scale is -vmax .. vmax)" % vmax)
        if vmin is not None and not vmin < vmax:
            raise ValueError("--vmin %g must be below --vmax %g" % (vmin, vmax))
        if not 0 < clip <= 100:
            raise ValueError("--clip %g: give a percentile above 0 and at most 100" % clip)
        self.given = (vmin, vmax)
        self.clip = clip

    def limits(self, values):
        """(low, high, note): the note says in the colour bar how the limits came about."""
        vmin, vmax = self.given
        if vmax is not None:
            return (-vmax if vmin is None else vmin), vmax, ""
        magnitude = np.abs(np.asarray(values, dtype=float))
        magnitude = magnitude[np.isfinite(magnitude) & (magnitude > 0)]
        if magnitude.size == 0:
            return -1.0, 1.0, "no field"
        top = float(magnitude.max())
        if self.clip >= 100:
            return -top, top, "largest |value|"
        cut = float(np.percentile(magnitude, self.clip))
        if cut >= top:
            return -top, top, "largest |value|"
        return -cut, cut, "clipped at the %g%s percentile of |value|, largest %.3g" % (
            self.clip, _ordinal(self.clip), top)


def _ordinal(p):
    whole = int(p) if float(p).is_integer() else None
    if whole is None:
        return "th"
    if whole % 100 in (11, 12, 13):
        return "th"
    return {1: "st", 2: "nd", 3: "rd"}.get(whole % 10, "th")


def parse_slice(text):
    """"axis=index" (a world cell index) as (axis number, index)."""
    axis, _, index = (text or "").partition("=")
    axis = axis.strip().lower()
    if axis not in AXES or not index.strip().lstrip("-").isdigit():
        raise ValueError("--slice takes axis=index, e.g. y=20, not %r" % text)
    return AXES.index(axis), int(index)


class Plane:
    """The plane of a series that a picture shows: which axes run across and up, and where."""

    def __init__(self, series, component, slice_text=None, outline=None):
        """outline: the Outline of the series' world; the plane is then drawn in the case's
        frame, the structure's boundaries over it."""
        self.series = series
        self.component = component
        positions = series.positions(component)
        sizes = [len(p) for p in positions]
        if slice_text:
            axis, index = parse_slice(slice_text)
            lo, hi = series.first[axis], series.last[axis]
            if not lo <= index <= hi:
                raise SnapshotError("series %s holds %s = %d .. %d; --slice %s lies outside" %
                                    (series.name, AXES[axis], lo, hi, slice_text))
            self.cut = (axis, index - lo)
        else:
            flat = [a for a in range(3) if sizes[a] == 1]
            # A plane shows itself; a box its middle x-z plane (the 2-D worlds' plane).
            axis = flat[-1] if flat else 1
            self.cut = (axis, sizes[axis] // 2)
        axis = self.cut[0]
        self.across, self.up = [a for a in range(3) if a != axis]
        self.outline = outline
        # The world's own metres (cell n spans n to n + 1 steps), or with the case the frame
        # in which its shapes were placed.
        self.shift = outline.shift if outline is not None else (0.0, 0.0, 0.0)
        self.where = positions[axis][self.cut[1]] - self.shift[axis]
        self.edges = [_edges(positions[a], series.delta[a]) - self.shift[a]
                      for a in (self.across, self.up)]
        self.unit = length_unit(max(np.max(np.abs(e)) for e in self.edges))

    def world_index(self):
        """The world cell index of the plane along the cut axis."""
        return self.series.first[self.cut[0]] + self.cut[1]

    def frame(self, f):
        """The values of frame f on the plane, as rows (up) by columns (across)."""
        data = self.series[self.component][f]  # (nz, ny, nx)
        index = [slice(None)] * 3
        index[2 - self.cut[0]] = self.cut[1]
        # The remaining axes keep the order z, y, x: the higher one (up) runs along the rows.
        return data[tuple(index)]

    def label(self):
        s = self.series
        text = "%s world" % s.world if s.world else "series %s" % s.name
        if s.world in ("layer", "wire") and self.cut[0] == 1:
            return text  # a plane world: y has no extent
        return "%s, %s = %s" % (text, AXES[self.cut[0]], length_text(self.where, self.unit))


def _edges(centres, step):
    """Cell edges around sample positions, for pcolormesh."""
    if len(centres) > 1:
        step = centres[1] - centres[0]
    elif not np.isfinite(step) or step <= 0:
        step = 1.0
    return np.concatenate([centres - step / 2, centres[-1:] + step / 2])


def _time_text(t):
    for factor, unit in ((1e15, "fs"), (1e12, "ps"), (1e9, "ns"), (1e6, "us")):
        if abs(t) * factor < 1e4:
            return "%.4g %s" % (t * factor, unit)
    return "%.4g s" % t


def _figure(plane, limits):
    s, c = plane.series, plane.component
    size, name = plane.unit
    (xe, ye) = (e / size for e in plane.edges)
    ratio = (ye[-1] - ye[0]) / (xe[-1] - xe[0])
    fig, ax = plt.subplots(figsize=(7.5, 1.6 + 5.0 * min(max(ratio, 0.25), 1.3)))
    low, high, note = limits
    mesh = ax.pcolormesh(xe, ye, plane.frame(0), cmap="RdBu_r", vmin=low, vmax=high,
                         shading="flat")
    if plane.outline is not None:
        plane.outline.draw(ax, plane)
    # Lengths to scale unless the plane is a thin strip that would shrink to a line.
    ax.set_aspect("equal" if 1 / 8 < ratio < 8 else "auto")
    ax.set_xlabel("%s (%s)" % (AXES[plane.across], name))
    ax.set_ylabel("%s (%s)" % (AXES[plane.up], name))
    # The arrows at the bar's ends tell that some cells lie beyond the scale.
    bar = fig.colorbar(mesh, ax=ax, shrink=0.9, extend="both" if note.startswith("clipped")
                       or not note else "neither")
    label = "%s (%s)" % (c, s.units.get(c, ""))
    bar.set_label(label + ("\n" + note.replace("|value|", "|%s|" % c) if note else ""))
    return fig, ax, mesh


def _title(plane, f):
    s = plane.series
    return "%s: %s at step %d (t = %s)\n%s" % (s.name, plane.component, s.steps[f],
                                              _time_text(s.time[f]), plane.label())


def frame(series, component, path, index=-1, slice_text=None, scale=None, outline=None):
    """Writes one frame (index counted from 0; negative from the end) as a PNG."""
    if series.frames == 0:
        raise SnapshotError("series %s holds no frames" % series.name)
    if not -series.frames <= index < series.frames:
        raise SnapshotError("series %s has frames 0 .. %d; --frame %d lies outside" %
                            (series.name, series.frames - 1, index))
    f = index % series.frames
    plane = Plane(series, component, slice_text, outline)
    values = plane.frame(f)
    fig, ax, mesh = _figure(plane, (scale or ColourScale()).limits(values))
    mesh.set_array(values.ravel())
    ax.set_title(_title(plane, f), fontsize="medium")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return fig


def writer_for(path, fps):
    """PillowWriter for .gif; FFMpegWriter for .mp4 when ffmpeg is installed."""
    lower = str(path).lower()
    if lower.endswith(".gif"):
        return animation.PillowWriter(fps=fps)
    if lower.endswith(".mp4"):
        if shutil.which("ffmpeg") is None or not animation.writers.is_available("ffmpeg"):
            raise SnapshotError("an MP4 needs ffmpeg, which is not installed here; write a .gif")
        return animation.FFMpegWriter(fps=fps)
    raise SnapshotError("cannot tell the animation's format from %s: name it .gif (or .mp4 "
                        "with ffmpeg)" % path)


def animate(series, component, path, slice_text=None, fps=8, scale=None, outline=None):
    """Writes every frame as an animation, with one colour scale over all of them."""
    if series.frames == 0:
        raise SnapshotError("series %s holds no frames" % series.name)
    writer = writer_for(path, fps)
    plane = Plane(series, component, slice_text, outline)
    frames = [plane.frame(f) for f in range(series.frames)]
    fig, ax, mesh = _figure(plane, (scale or ColourScale()).limits(np.array(frames)))
    title = ax.set_title(_title(plane, 0), fontsize="medium")
    fig.tight_layout()

    def show(f):
        mesh.set_array(frames[f].ravel())
        title.set_text(_title(plane, f))
        return mesh, title

    movie = animation.FuncAnimation(fig, show, frames=series.frames, blit=False)
    movie.save(str(path), writer=writer, dpi=90)
    plt.close(fig)
    return fig
