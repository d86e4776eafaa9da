"""PNG plots of probe records: time series, spectra, and the layer world's R/T spectra."""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from . import rt  # noqa: E402


def _probes(out, probes):
    return [out.probe(p) for p in probes] if probes else list(range(len(out.labels)))


def _scaled_time(out, component):
    t = out.time_h if component.startswith("H") else out.time
    if out.case is None or not out.case.dt:
        return np.arange(1, out.steps + 1), "step"
    for factor, unit in ((1e15, "fs"), (1e12, "ps"), (1e9, "ns"), (1e6, "us")):
        if t[-1] * factor < 1e4:
            return t * factor, "time (%s)" % unit
    return t, "time (s)"


def _unit(component):
    return "V/m" if component.startswith("E") else "A/m"


def series(out, path, components=None, probes=None, title=None):
    """One panel per component, one line per probe."""
    components = components or [c for c in out.components if np.any(out[c])] or ["Ex"]
    fig, axes = plt.subplots(len(components), 1, figsize=(8, 2.4 * len(components) + 0.6),
                             sharex=True, squeeze=False)
    for ax, comp in zip(axes[:, 0], components):
        t, label = _scaled_time(out, comp)
        for p in _probes(out, probes):
            ax.plot(t, out.series(comp, p), lw=1, label=out.labels[p])
        ax.set_ylabel("%s (%s)" % (comp, _unit(comp)))
        ax.grid(alpha=0.3)
    axes[0, 0].legend(loc="upper right", fontsize="small")
    axes[-1, 0].set_xlabel(label)
    fig.suptitle(title or "%s: probe time series" % out.world)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def spectrum(out, path, components=None, probes=None, title=None):
    """Amplitude spectra in dB relative to the largest, one line per probe and component."""
    components = components or [c for c in out.components if np.any(out[c])] or ["Ex"]
    if not out.case or not out.case.dt:
        raise ValueError("spectra need the time step: pass the case's MAT-file")
    n = 4 * max(out.steps, 1)
    f = np.fft.rfftfreq(n, out.case.dt)
    fig, ax = plt.subplots(figsize=(8, 4.5))
    spectra = {(c, p): np.abs(np.fft.rfft(out.series(c, p), n=n))
               for c in components for p in _probes(out, probes)}
    top = max((s.max() for s in spectra.values()), default=1.0) or 1.0
    for (c, p), s in spectra.items():
        ax.plot(f / 1e12, 20 * np.log10(np.maximum(s / top, 1e-12)), lw=1,
                label="%s %s" % (out.labels[p], c))
    ax.set_ylim(-80, 3)
    strongest = np.max(np.array(list(spectra.values())), axis=0)
    above = np.nonzero(strongest > 1e-4 * top)[0]
    if len(above):
        ax.set_xlim(0, f[above[-1]] / 1e12 * 1.05)
    ax.set_xlabel("frequency (THz)")
    ax.set_ylabel("amplitude (dB)")
    ax.grid(alpha=0.3)
    ax.legend(fontsize="small")
    ax.set_title(title or "%s: probe spectra" % out.world)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def reflection_transmission(result, path, title=None, level=0.1, hlines=()):
    """Measured R and T against the analytic curves over the pulse's band; hlines: extra
    horizontal reference lines as (value, label)."""
    b = rt.band(result, level)
    f = result["freqs"][b] / 1e12
    fig, ax = plt.subplots(figsize=(8, 4.5))
    ax.plot(f, result["R_theory"][b], "k-", lw=1, label="R, analytic")
    ax.plot(f, result["R"][b], "C0o", ms=3, label="R, tavrel")
    ax.plot(f, result["T_theory"][b], "k--", lw=1, label="T, analytic")
    ax.plot(f, result["T"][b], "C3s", ms=3, label="T, tavrel")
    for i, (value, label) in enumerate(hlines):
        ax.axhline(value, color="C%d" % (i + 2), lw=1, ls=":", label=label)
    ax.set_xlabel("frequency (THz)")
    ax.set_ylabel("power fraction")
    ax.set_ylim(-0.02, 1.05)
    ax.grid(alpha=0.3)
    ax.legend(fontsize="small")
    ax.set_title(title or "reflection and transmission (%s, normal incidence)" % result["mode"])
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
