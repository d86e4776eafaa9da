"""Pictures of field snapshots: one frame of a plane as an image, or every frame as an animation."""
import shutil

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import animation  # noqa: E402

from .snapshots import SnapshotError  # noqa: E402

AXES = "xyz"


def parse_slice(text):
    """"axis=index" (a world cell index) as (axis number, index)."""
    axis, _, index = (text or "").partition("=")
    axis = axis.strip().lower()
    if axis not in AXES or not index.strip().lstrip("-").isdigit():
        raise ValueError("--slice takes axis=index, e.g. y=20, not %r" % text)
    return AXES.index(axis), int(index)


class Plane:
    """The plane of a series that a picture shows: which axes run across and up, and where."""

    def __init__(self, series, component, slice_text=None):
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
        self.where = positions[axis][self.cut[1]]
        self.edges = [_edges(positions[a], series.delta[a]) for a in (self.across, self.up)]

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
        return "%s, %s = %.4g m" % (text, AXES[self.cut[0]], self.where)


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


def _figure(plane, scale):
    s, c = plane.series, plane.component
    (xe, ye) = plane.edges
    ratio = (ye[-1] - ye[0]) / (xe[-1] - xe[0])
    fig, ax = plt.subplots(figsize=(7.5, 1.6 + 5.0 * min(max(ratio, 0.25), 1.3)))
    mesh = ax.pcolormesh(xe, ye, plane.frame(0), cmap="RdBu_r", vmin=-scale, vmax=scale,
                         shading="flat")
    # Metres to scale unless the plane is a thin strip that would shrink to a line.
    ax.set_aspect("equal" if 1 / 8 < ratio < 8 else "auto")
    ax.set_xlabel("%s (m)" % AXES[plane.across])
    ax.set_ylabel("%s (m)" % AXES[plane.up])
    bar = fig.colorbar(mesh, ax=ax, shrink=0.9)
    bar.set_label("%s (%s)" % (c, s.units.get(c, "")))
    return fig, ax, mesh


def _title(plane, f):
    s = plane.series
    return "%s: %s at step %d (t = %s)\n%s" % (s.name, plane.component, s.steps[f],
                                              _time_text(s.time[f]), plane.label())


def _scale(values):
    top = float(np.nanmax(np.abs(values))) if np.size(values) else 0.0
    return top if top > 0 and np.isfinite(top) else 1.0


def frame(series, component, path, index=-1, slice_text=None):
    """Writes one frame (index counted from 0; negative from the end) as a PNG."""
    if series.frames == 0:
        raise SnapshotError("series %s holds no frames" % series.name)
    if not -series.frames <= index < series.frames:
        raise SnapshotError("series %s has frames 0 .. %d; --frame %d lies outside" %
                            (series.name, series.frames - 1, index))
    f = index % series.frames
    plane = Plane(series, component, slice_text)
    values = plane.frame(f)
    fig, ax, mesh = _figure(plane, _scale(values))
    mesh.set_array(values.ravel())
    ax.set_title(_title(plane, f), fontsize="medium")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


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


def animate(series, component, path, slice_text=None, fps=8):
    """Writes every frame as an animation, with one symmetric colour scale over all of them."""
    if series.frames == 0:
        raise SnapshotError("series %s holds no frames" % series.name)
    writer = writer_for(path, fps)
    plane = Plane(series, component, slice_text)
    frames = [plane.frame(f) for f in range(series.frames)]
    fig, ax, mesh = _figure(plane, _scale(np.array(frames)))
    title = ax.set_title(_title(plane, 0), fontsize="medium")
    fig.tight_layout()

    def show(f):
        mesh.set_array(frames[f].ravel())
        title.set_text(_title(plane, f))
        return mesh, title

    movie = animation.FuncAnimation(fig, show, frames=series.frames, blit=False)
    movie.save(str(path), writer=writer, dpi=90)
    plt.close(fig)
