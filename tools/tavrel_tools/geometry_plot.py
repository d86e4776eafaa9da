"""A picture of a case before it runs: each world's materials, PML, TF/SF boxes and probes.

Positions are each world's own: cell n spans n to n + 1 grid steps along each axis, as in the
snapshot files, so the two pictures line up.
"""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import ListedColormap  # noqa: E402
from matplotlib.patches import Patch, Rectangle  # noqa: E402

from .case import MAP_NAMES  # noqa: E402
from .field_plots import AXES, parse_slice  # noqa: E402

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
        for role, name in MAP_NAMES.items():
            epsr, lorentz, pml = _materials(mapread.read_map(found, name))
            self.materials[role] = (epsr, lorentz)
            self.pml_mask[role] = pml
            self.counts[role] = _count_pmls(pml)
            self.worlds[role] = types.SimpleNamespace(role=role, shape=epsr.shape)
        self.probes = {role: list(zip(case_file.probe_labels(role), case_file.probes[role] or []))
                       for role in MAP_NAMES}
        self.refusals = []
        layout = types.SimpleNamespace(case=types.SimpleNamespace(**self.worlds),
                                       counts=self.counts, alignment=None)
        if all(self.worlds[r].shape[1] == 1 for r in ("layer", "wire")):
            Built._align(layout, self.refusals.append, lambda warning: None)
        self.alignment = layout.alignment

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


def _panel(ax, geometry, role, cut, index, norm):
    w = geometry.worlds[role]
    across, up = [a for a in range(3) if a != cut]
    d = geometry.delta
    take = [slice(None)] * 3
    take[cut] = index
    epsr, lorentz = (m[tuple(take)].T for m in geometry.materials[role])
    pml = geometry.pml_mask[role][tuple(take)].T
    edges = [np.arange(w.shape[a] + 1) * d[a] for a in (across, up)]
    mesh = ax.pcolormesh(*edges, epsr, cmap="viridis", norm=norm, shading="flat")
    for mask, colour, alpha in ((pml, PML_COLOUR, 0.55), (lorentz, LORENTZ_COLOUR, 0.9)):
        if mask.any():
            ax.pcolormesh(*edges, np.ma.masked_where(~mask, np.ones(mask.shape)),
                          cmap=ListedColormap([colour]), alpha=alpha, shading="flat")
    for label, colour, box in geometry.boxes(role):
        (x0, x1), (y0, y1) = box[across], box[up]
        ax.add_patch(Rectangle((x0 * d[across], y0 * d[up]), (x1 - x0) * d[across],
                               (y1 - y0) * d[up], fill=False, lw=1.4, ec=colour))
    row = geometry.source_row(role)
    if row is not None and up == 2:
        ax.axhline((row + 0.5) * d[2], color=SOURCE_ROW, lw=1, ls="--")
    probes = geometry.probes[role]
    for label, idx in probes:
        centre = [(i + 0.5) * step for i, step in zip(idx, d)]
        on_plane = role != "antenna" or idx[cut] == index
        ax.plot(centre[across], centre[up], "o", ms=5, mfc="w" if on_plane else "none",
                mec="k" if on_plane else "0.75", mew=1.2)
        if on_plane and len(probes) <= 10:
            ax.annotate(label, (centre[across], centre[up]), xytext=(4, 3),
                        textcoords="offset points", fontsize="x-small", color="w")
    ratio = (edges[1][-1] - edges[1][0]) / (edges[0][-1] - edges[0][0])
    ax.set_aspect("equal" if 1 / 8 < ratio < 8 else "auto")
    ax.set_xlabel("%s (m)" % AXES[across], fontsize="small")
    ax.set_ylabel("%s (m)" % AXES[up], fontsize="small")
    ax.tick_params(labelsize="x-small")
    where = "" if role != "antenna" else ", %s = %d" % (AXES[cut], index)
    ax.set_title("%s (%s%s)" % (role, " x ".join(str(v) for v in w.shape), where),
                 fontsize="small")
    return mesh


def draw(path, out, slice_text=None):
    geometry = Geometry(path)
    planes = _planes(geometry, slice_text)
    epsr = np.concatenate([m[0].ravel() for m in geometry.materials.values()])
    low, high = float(epsr.min()), float(epsr.max())
    norm = plt.Normalize(low, high if high > low else low + 1)
    cols = max(2, len(planes) - 2)
    fig, axes = plt.subplots(2, cols, figsize=(4.2 * cols + 1.2, 8.4), squeeze=False,
                             layout="constrained")
    places = [axes[0, 0], axes[0, 1]] + list(axes[1, :len(planes) - 2])
    for ax, (role, cut, index) in zip(places, planes):
        mesh = _panel(ax, geometry, role, cut, index, norm)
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
