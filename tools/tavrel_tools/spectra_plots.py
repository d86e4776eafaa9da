"""Pictures of spectra: the |E|^2 map of a fields request at one frequency, and the reflection and
transmission of flux planes from a run and its reference run."""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from . import field_plots  # noqa: E402
from .spectra import SpectraError, reflection, transmission  # noqa: E402

E_COMPONENTS = ("Ex", "Ey", "Ez")
INTENSITY = "|E|^2"


def intensity(spectrum, f):
    """sum over the request's E components of |E_c|^2 at frequency index f, each component first
    brought to the cell centres: averaged with its neighbour along every axis on which it lies on
    a cell face rather than at the centre (its Yee offset 0). At the box's last cell along such an
    axis, and across a box one cell thick, there is no neighbour and the component's own value is
    taken. Returns (nz, ny, nx)."""
    held = [c for c in E_COMPONENTS if c in spectrum.components]
    if spectrum.kind != "fields" or not held:
        raise SpectraError("request %s holds no E component (it holds %s): no |E|^2 to draw" %
                           (spectrum.name, ", ".join(spectrum.components) or "none"))
    total = 0.0
    for c in held:
        values = spectrum[c][f]  # (nz, ny, nx)
        for axis, offset in enumerate(spectrum.offsets[c]):
            if offset != 0:
                continue
            along = 2 - axis
            if values.shape[along] > 1:
                upper = np.concatenate([np.take(values, np.arange(1, values.shape[along]),
                                                axis=along),
                                        np.take(values, [-1], axis=along)], axis=along)
                values = 0.5 * (values + upper)
        total = total + np.abs(values) ** 2
    return total


class _Map:
    """A map of cell-centre values shaped as a snapshot series of one frame, so that the
    snapshots' plane and outline drawing serve it."""

    def __init__(self, spectrum, values, unit):
        self.name, self.world = spectrum.name, spectrum.world
        self.first, self.last, self.delta = spectrum.first, spectrum.last, spectrum.delta
        self._values = values[None]
        self._positions = tuple(cells + 0.5 * d for cells, d in
                                zip((spectrum.x, spectrum.y, spectrum.z), spectrum.delta))
        self.units = {INTENSITY: unit}

    def positions(self, component):
        return self._positions

    def __getitem__(self, component):
        return self._values


def _same_box(run, reference):
    if (reference.kind, reference.first, reference.last) != (run.kind, run.first, run.last):
        raise SpectraError("the reference's request %s is a %s request over %s .. %s, the run's "
                           "a %s request over %s .. %s: not the same box" % (
                               reference.name, reference.kind, reference.first, reference.last,
                               run.kind, run.first, run.last))
    if not np.array_equal(run.frequencies, reference.frequencies):
        raise SpectraError("request %s has other frequencies in the reference" % run.name)


def _frequency_text(f):
    return "%.4g THz" % (f / 1e12)


def dft_map(spectrum, path, frequency=None, reference=None, slice_text=None, outline=None,
            vmax=None, clip=field_plots.CLIP_PERCENTILE):
    """Writes the |E|^2 map of a fields request at the request's frequency nearest to frequency
    (Hz; default its first) as a PNG, divided by the reference's |E|^2 (the same request of a
    run without the structure) when reference is given. outline: the Outline of the world."""
    f = 0 if frequency is None else spectrum.frequency_index(frequency)
    if slice_text:
        axis, index = field_plots.parse_slice(slice_text)
        lo, hi = spectrum.first[axis], spectrum.last[axis]
        if not lo <= index <= hi:
            raise SpectraError("request %s holds %s = %d .. %d; --slice %s lies outside" %
                               (spectrum.name, "xyz"[axis], lo, hi, slice_text))
    values = intensity(spectrum, f)
    if reference is not None:
        _same_box(spectrum, reference)
        below = intensity(reference, f)
        ratio = np.full(values.shape, np.nan)
        np.divide(values, below, out=ratio, where=below > 0)
        values, unit = ratio, "over the reference's"
    else:
        unit = "V\u00b2 s\u00b2/m\u00b2"
    plane = field_plots.Plane(_Map(spectrum, values, unit), INTENSITY, slice_text, outline)
    shown = plane.frame(0)
    finite = shown[np.isfinite(shown)]
    if vmax is not None:
        if not vmax > 0:
            raise SpectraError("--vmax %g: give a value above 0 (the scale is 0 .. vmax)" % vmax)
        top, note = vmax, ""
    elif finite.size == 0 or not finite.max() > 0:
        top, note = 1.0, "no field"
    elif clip >= 100:
        top, note = float(finite.max()), "largest value"
    else:
        if not 0 < clip <= 100:
            raise SpectraError("--clip %g: give a percentile above 0 and at most 100" % clip)
        top = float(np.percentile(finite, clip))
        note = ("clipped at the %g percentile, largest %.3g" % (clip, finite.max())
                if top < finite.max() else "largest value")
    size, name = plane.unit
    xe, ye = (e / size for e in plane.edges)
    ratio = (ye[-1] - ye[0]) / (xe[-1] - xe[0])
    fig, ax = plt.subplots(figsize=(7.5, 1.6 + 5.0 * min(max(ratio, 0.25), 1.3)))
    mesh = ax.pcolormesh(xe, ye, shown, cmap="magma", vmin=0.0, vmax=top, shading="flat")
    if outline is not None:
        outline.draw(ax, plane, halo=True)
    ax.set_aspect("equal" if 1 / 8 < ratio < 8 else "auto")
    ax.set_xlabel("%s (%s)" % ("xyz"[plane.across], name))
    ax.set_ylabel("%s (%s)" % ("xyz"[plane.up], name))
    held = "+".join(c for c in E_COMPONENTS if c in spectrum.components)
    label = ("|E|\u00b2 / |E_ref|\u00b2" if reference is not None else
             "|E|\u00b2 (%s)" % unit) + " of %s" % held
    bar = fig.colorbar(mesh, ax=ax, shrink=0.9, extend="max" if note.startswith("clipped")
                       or not note else "neither")
    bar.set_label(label + ("\n" + note if note else ""))
    ax.set_title("%s: |E|\u00b2 at %s\n%s" % (spectrum.name,
                                             _frequency_text(spectrum.frequencies[f]),
                                             plane.label()), fontsize="medium")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return values


def reflection_transmission(run, reference, transmitted=None, reflected=None):
    """{"freqs", "T", "R"} from the run's and the reference's spectra: T on the request named
    transmitted, R on the one named reflected (either may be None)."""
    if transmitted is None and reflected is None:
        fluxes = [s.name for s in run.of_kind("flux")]
        raise SpectraError("name the transmission plane, the reflection plane or both; the "
                           "run's flux requests: %s" % (", ".join(fluxes) or "none"))
    result = {}
    for key, name, measure in (("T", transmitted, transmission), ("R", reflected, reflection)):
        if name is None:
            continue
        ours, theirs = run[name], reference[name]
        result[key] = measure(ours, theirs)
        result.setdefault("freqs", ours.frequencies)
        if not np.array_equal(result["freqs"], ours.frequencies):
            raise SpectraError("the two planes %s and %s have different frequencies" %
                               (transmitted, reflected))
    return result


def flux_plot(result, path, title=None, overlay=None):
    """R and T against frequency. overlay: {"R": values, "T": values} drawn as lines (the
    analytic curves of an example) over the measured points."""
    fig, ax = plt.subplots(figsize=(7.5, 4.5))
    order = np.argsort(result["freqs"])
    thz = result["freqs"][order] / 1e12
    colours = {"R": "tab:red", "T": "tab:blue"}
    for key, text in (("R", "reflectance R"), ("T", "transmittance T")):
        if key not in result:
            continue
        ax.plot(thz, result[key][order], "o", ms=3.5, color=colours[key], label=text)
        if overlay is not None and key in overlay:
            ax.plot(thz, np.asarray(overlay[key])[order], "-", lw=1.2, color=colours[key],
                    alpha=0.7, label="%s, analytic" % key)
    if "R" in result and "T" in result:
        ax.plot(thz, (result["R"] + result["T"])[order], ":", color="0.4", label="R + T")
    ax.set_xlabel("frequency (THz)")
    ax.set_ylabel("fraction of the incident power")
    ax.set_ylim(bottom=min(0.0, ax.get_ylim()[0]))
    ax.grid(alpha=0.3)
    ax.legend(fontsize="small")
    ax.set_title(title or "Reflection and transmission from flux planes (two runs)",
                 fontsize="medium")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
