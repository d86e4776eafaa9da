"""A picture of a case before it runs: each world's materials, PML, TF/SF boxes and probes.

Positions are in the frame the case builder places shapes in: its origin is the centre of the
antenna world's interior, which the program centres along x and z in the wire's and the
layer's interiors (a sphere placed at (0, 0, 0) is drawn at (0, 0)). tavrel-plot snapshot draws
a frame in the same coordinates when it is given the case.
"""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import patheffects  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from matplotlib.colors import ListedColormap  # noqa: E402
from matplotlib.patches import Patch, Rectangle  # noqa: E402

from .case import MAP_NAMES  # noqa: E402
from .field_plots import AXES, length_text, length_unit, parse_slice  # noqa: E402

PML_COLOUR, LORENTZ_COLOUR = "0.35", "tab:orange"
WIRE_BOX, ANTENNA_BOX, SOURCE_ROW = "tab:green", "tab:red", "tab:cyan"
OCTAVE_TEXT = b"# Created by Octave"


class CaseFileError(ValueError):
    """A file this picture cannot be drawn from."""


def check_readable(path):
    """Refuses, in one line, what scipy cannot read: v7.3 (HDF5), Octave's text, not a MAT-file."""
    try:
        with open(path, "rb") as f:
            head = f.read(528)
    except OSError as e:
        raise CaseFileError("cannot open %s: %s" % (path, e.strerror or e)) from None
    if head.startswith(b"MATLAB 7.3") or head[512:520] == b"\x89HDF\r\n\x1a\n":
        raise CaseFileError("%s is a v7.3 (HDF5) MAT-file, which this tool cannot read; save "
                            "the case with -v7 (tavrel itself reads it as it is)" % path)
    if head.startswith(OCTAVE_TEXT):
        raise CaseFileError("%s is Octave's text format; save the case with -v7" % path)
    if not head.startswith(b"MATLAB 5.0") and head[126:128] not in (b"IM", b"MI"):
        raise CaseFileError("%s is not a MAT-file of level 5 or 7" % path)


def _materials(objects):
    """epsr of every cell (Lorentz cells: 1, their high-frequency permittivity), the mask of the
    Lorentz cells and that of the PML cells, from a map's distinct elements."""
    kinds = [objects.kind(c) for c in range(len(objects.elements))]
    epsr_of = np.array([1.0 if k == "LorentzCell" else
                        float((list(objects.numbers(c, "epsr")) or [1.0])[0])
                        for c, k in enumerate(kinds)] or [1.0])
    kinds = np.array(kinds or [""])
    return (epsr_of[objects.codes], kinds[objects.codes] == "LorentzCell",
            kinds[objects.codes] == "PMLCell")


def _regions(objects):
    """A region number for every cell: cells of one material share it; all PML cells (each
    graded layer its own element) share -1."""
    pml = np.array([objects.kind(c) == "PMLCell" for c in range(len(objects.elements))] or
                   [False])
    return np.where(pml[objects.codes], -1, objects.codes)


class Geometry:
    """What the picture needs of a case MAT-file: each world's materials and PML (read with the
    toolkit's map decoder), its probes and the TF/SF boxes that the program's alignment rules
    give for these maps. Drawing is all it does: whether tavrel runs the file is tavrel-check's
    to say."""

    def __init__(self, path):
        import types

        from . import mapread
        from .case import Built, _count_pmls
        from .reader import CaseFile
        check_readable(path)
        found = mapread.variables(path)
        missing = [name for name in MAP_NAMES.values() if not mapread.has_map(found, name)]
        if missing:
            raise CaseFileError("cannot draw %s: it has no %s" % (path, ", ".join(missing)))
        case_file = CaseFile(path)
        self.delta = case_file.delta
        self.materials, self.pml_mask, self.counts, self.worlds = {}, {}, {}, {}
        self.regions = {}
        for role, name in MAP_NAMES.items():
            objects = mapread.read_map(found, name)
            self.regions[role] = _regions(objects)
            epsr, lorentz, pml = _materials(objects)
            self.materials[role] = (epsr, lorentz)
            self.pml_mask[role] = pml
            self.counts[role] = _count_pmls(pml)
            self.worlds[role] = types.SimpleNamespace(role=role, shape=epsr.shape)
        self.probes = {role: list(zip(case_file.probe_labels(role), case_file.probes[role] or []))
                       for role in MAP_NAMES}
        self.refusals = []
        layout = types.SimpleNamespace(
            case=types.SimpleNamespace(worlds=list(self.worlds.values()), **self.worlds),
            counts=self.counts, alignment=None)
        if all(self.worlds[r].shape[1] == 1 for r in ("layer", "wire")):
            Built._align(layout, self.refusals.append, lambda warning: None)
        self.alignment = layout.alignment
        # The builder's frame: its origin in each world's cell coordinates, as the builder
        # computes it (without an alignment, each world's interior centre).
        Built._frames(layout)
        self.origin = layout.origin

    def shift(self, role):
        """Metres to subtract from a world's own position (cell n at n steps) for the frame."""
        return tuple(o * d for o, d in zip(self.origin[role], self.delta))

    def edges(self, role, axis):
        """The cell edges of a world along an axis, in the builder's frame (metres)."""
        n = self.worlds[role].shape[axis]
        return (np.arange(n + 1) - self.origin[role][axis]) * self.delta[axis]

    def outline(self, role):
        """The structure's boundaries of a world, to draw over its field snapshots."""
        return Outline(self, role)

    def boxes(self, role):
        """The TF/SF boxes drawn in a world: (label, colour, (lo, hi) faces per axis x, y, z)."""
        a = self.alignment
        if a is None:
            return []
        n = self.worlds[role].shape
        wire, ant = a["wire"], a["antenna"]
        wire_box = ((wire["x0"], wire["x1"]), (0, 1), (wire["z0"], wire["z1"]))
        ant_box = ((ant["x0"], ant["x1"]), (ant["y0"], ant["y1"]), (ant["z0"], ant["z1"]))
        if role == "layer":
            return [("TF/SF box feeding the wire", WIRE_BOX, wire_box)]
        if role == "wire":
            shifted = tuple((lo + off, hi + off) for (lo, hi), off in
                            zip(wire_box, (wire["offX"], 0, wire["offZ"])))
            flat = tuple(b if i != 1 else (0, n[1]) for i, b in enumerate(ant_box))
            return [("TF/SF box feeding the wire", WIRE_BOX, shifted),
                    ("TF/SF box feeding the antenna", ANTENNA_BOX, flat)]
        own = tuple((lo + off, hi + off) for (lo, hi), off in
                    zip(ant_box, (ant["offX"], ant["offY"], ant["offZ"])))
        return [("TF/SF box feeding the antenna", ANTENNA_BOX, own)]

    def source_row(self, role):
        if role != "layer":
            return None
        return self.worlds[role].shape[2] - self.counts[role][2] - 2


def _planes(geometry, slice_text):
    """(world, cut axis, index) of every panel."""
    planes = [("layer", 1, 0), ("wire", 1, 0)]
    n = geometry.worlds["antenna"].shape
    if slice_text:
        axis, index = parse_slice(slice_text)
        if not 0 <= index < n[axis]:
            raise CaseFileError("--slice %s: the antenna world has %s = 0 .. %d" %
                                (slice_text, AXES[axis], n[axis] - 1))
        return planes + [("antenna", axis, index)]
    return planes + [("antenna", axis, n[axis] // 2) for axis in (2, 1, 0)]


def _label_offset(ax, point, edges):
    """Where a probe's label goes: right of the probe and above, or left and below where it
    would run past the panel's edge."""
    (x0, x1), (y0, y1) = ((e[0], e[-1]) for e in edges)
    right = point[0] < x0 + 0.7 * (x1 - x0)
    up = point[1] < y0 + 0.9 * (y1 - y0)
    return ((4 if right else -4), (3 if up else -3)), ("left" if right else "right"), \
        ("bottom" if up else "top")


def _panel(ax, geometry, role, cut, index, norm, unit):
    w = geometry.worlds[role]
    across, up = [a for a in range(3) if a != cut]
    size, name = unit
    shift = geometry.shift(role)
    take = [slice(None)] * 3
    take[cut] = index
    epsr, lorentz = (m[tuple(take)].T for m in geometry.materials[role])
    pml = geometry.pml_mask[role][tuple(take)].T
    edges = [geometry.edges(role, a) / size for a in (across, up)]
    mesh = ax.pcolormesh(*edges, epsr, cmap="viridis", norm=norm, shading="flat")
    for mask, colour, alpha in ((pml, PML_COLOUR, 0.55), (lorentz, LORENTZ_COLOUR, 0.9)):
        if mask.any():
            ax.pcolormesh(*edges, np.ma.masked_where(~mask, np.ones(mask.shape)),
                          cmap=ListedColormap([colour]), alpha=alpha, shading="flat")
    d = geometry.delta
    for label, colour, box in geometry.boxes(role):
        (x0, x1), (y0, y1) = box[across], box[up]
        ax.add_patch(Rectangle(((x0 * d[across] - shift[across]) / size,
                                (y0 * d[up] - shift[up]) / size),
                               (x1 - x0) * d[across] / size, (y1 - y0) * d[up] / size,
                               fill=False, lw=1.4, ec=colour))
    row = geometry.source_row(role)
    if row is not None and up == 2:
        ax.axhline(((row + 0.5) * d[2] - shift[2]) / size, color=SOURCE_ROW, lw=1, ls="--")
    probes = geometry.probes[role]
    for label, idx in probes:
        centre = [((i + 0.5) * step - s) / size for i, step, s in zip(idx, d, shift)]
        on_plane = role != "antenna" or idx[cut] == index
        point = (centre[across], centre[up])
        ax.plot(*point, "o", ms=5, mfc="w" if on_plane else "none",
                mec="k" if on_plane else "0.75", mew=1.2)
        if on_plane and len(probes) <= 10:
            offset, ha, va = _label_offset(ax, point, edges)
            ax.annotate(label, point, xytext=offset, textcoords="offset points",
                        fontsize="x-small", color="w", ha=ha, va=va,
                        path_effects=[patheffects.withStroke(linewidth=2, foreground="k")])
    ratio = (edges[1][-1] - edges[1][0]) / (edges[0][-1] - edges[0][0])
    ax.set_aspect("equal" if 1 / 8 < ratio < 8 else "auto")
    ax.ticklabel_format(useOffset=False)
    ax.set_xlabel("%s (%s)" % (AXES[across], name), fontsize="small")
    ax.set_ylabel("%s (%s)" % (AXES[up], name), fontsize="small")
    ax.tick_params(labelsize="x-small")
    where = "" if role != "antenna" else ", %s = %d (%s)" % (
        AXES[cut], index, length_text((index + 0.5) * d[cut] - shift[cut], unit))
    ax.set_title("%s (%s%s)" % (role, " x ".join(str(v) for v in w.shape), where),
                 fontsize="small")
    return mesh


class Outline:
    """The boundaries between a world's regions (a material, the PML) on a snapshot's plane,
    and the frame the builder placed them in."""

    def __init__(self, geometry, role):
        self.geometry, self.role = geometry, role
        self.shift = geometry.shift(role)

    def segments(self, plane):
        """Line segments (metres, in the frame) along the cell faces where the region changes,
        on the plane's cut; None when the plane lies outside the world's map."""
        g, cut = self.geometry, plane.cut[0]
        regions = g.regions[self.role]
        index = plane.world_index()
        if not 0 <= index < regions.shape[cut]:
            return None
        take = [slice(None)] * 3
        take[cut] = index
        cells = regions[tuple(take)]  # (across, up)
        xe, ye = g.edges(self.role, plane.across), g.edges(self.role, plane.up)
        segments = []
        for i, j in zip(*np.nonzero(cells[1:, :] != cells[:-1, :])):  # faces across x
            segments.append(((xe[i + 1], ye[j]), (xe[i + 1], ye[j + 1])))
        for i, j in zip(*np.nonzero(cells[:, 1:] != cells[:, :-1])):
            segments.append(((xe[i], ye[j + 1]), (xe[i + 1], ye[j + 1])))
        return np.array(segments, dtype=float).reshape(-1, 2, 2)

    def draw(self, ax, plane, halo=False):
        """halo: a white line under the black one, which keeps the outline seen over a colour
        map whose low end is black."""
        segments = self.segments(plane)
        if segments is None or not len(segments):
            return
        limits = ax.get_xlim(), ax.get_ylim()
        if halo:
            ax.add_collection(LineCollection(segments / plane.unit[0], colors="w",
                                             linewidths=2.2, alpha=0.8))
        ax.add_collection(LineCollection(segments / plane.unit[0], colors="k", linewidths=0.9,
                                         alpha=0.8))
        ax.set_xlim(*limits[0])
        ax.set_ylim(*limits[1])


def draw(path, out, slice_text=None):
    geometry = Geometry(path)
    planes = _planes(geometry, slice_text)
    epsr = np.concatenate([m[0].ravel() for m in geometry.materials.values()])
    low, high = float(epsr.min()), float(epsr.max())
    norm = plt.Normalize(low, high if high > low else low + 1)
    extent = max(np.abs(geometry.edges(role, a)).max() for role, cut, _ in planes
                 for a in range(3) if a != cut)
    unit = length_unit(extent)
    cols = max(2, len(planes) - 2)
    fig, axes = plt.subplots(2, cols, figsize=(4.2 * cols + 1.2, 8.4), squeeze=False,
                             layout="constrained")
    places = [axes[0, 0], axes[0, 1]] + list(axes[1, :len(planes) - 2])
    for ax, (role, cut, index) in zip(places, planes):
        mesh = _panel(ax, geometry, role, cut, index, norm, unit)
    spare = list(axes[0, 2:]) + list(axes[1, len(planes) - 2:])
    for ax in spare:
        ax.set_axis_off()
    fig.colorbar(mesh, ax=axes.ravel().tolist(), shrink=0.6, label="epsr")
    legend = [Patch(color=PML_COLOUR, alpha=0.55, label="PML"),
              Patch(color=LORENTZ_COLOUR, label="Lorentz"),
              Patch(fill=False, ec=WIRE_BOX, label="TF/SF box feeding the wire"),
              Patch(fill=False, ec=ANTENNA_BOX, label="TF/SF box feeding the antenna"),
              plt.Line2D([], [], color=SOURCE_ROW, ls="--", label="layer source row"),
              plt.Line2D([], [], ls="", marker="o", mfc="w", mec="k", label="probe"),
              plt.Line2D([], [], ls="", marker="o", mfc="none", mec="0.75",
                         label="probe off the plane")]
    # The first free panel holds the key; every layout has one (two 2-D worlds on top).
    spare[0].legend(handles=legend, loc="center", fontsize="small", frameon=False)
    title = "%s: the worlds before the run" % path
    if geometry.alignment is None:
        title += "\nno TF/SF boxes: tavrel would refuse the case (tavrel-case check tells why)"
    fig.suptitle(title, fontsize="medium")
    fig.savefig(out, dpi=100)
    plt.close(fig)
    return fig
