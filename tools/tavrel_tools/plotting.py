"""PNG plots of probe records: time series, spectra, and the layer world's R/T spectra."""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from . import rt  # noqa: E402


def _probe(out, which):
    """A probe's index from its label or its number (as text from the command line too)."""
    if which in out.labels:
        return out.labels.index(which)
    if str(which).isdigit() and int(which) < len(out.labels):
        return int(which)
    shown = ", ".join(out.labels[:12]) + (", ..." if len(out.labels) > 12 else "")
    raise ValueError("%s has no probe %s; its probes: %s (or their numbers 0 .. %d)" %
                     (out.path, which, shown, len(out.labels) - 1))


def _probes(out, probes):
    return [_probe(out, p) for p in probes] if probes else list(range(len(out.labels)))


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


# More lines than this in one panel make a legend nobody can read: each probe gets a panel.
MANY = 10
# More panels than this make panels nobody can read: the user chooses probes.
MOST = 48


def _chosen(out, components, probes):
    components = components or [c for c in out.components if np.any(out[c])] or ["Ex"]
    chosen = _probes(out, probes)
    if len(chosen) > MOST:
        raise ValueError("%d probes do not fit one figure; choose at most %d with --probe "
                         "(labels or numbers, comma-separated)" % (len(chosen), MOST))
    return components, chosen


def _panels(out, chosen, components, draw, ylabel, title, split=True):
    """A grid of panels, one per probe, one line per component; with split, E and H on their
    own y axes when both are drawn. draw(ax, component, probe, colour) plots a line and
    returns its x label; ylabel(kind) labels the y axis of the kind ("E" or "H")."""
    cols = min(6, int(np.ceil(np.sqrt(len(chosen)))))
    rows = int(np.ceil(len(chosen) / cols))
    fig, axes = plt.subplots(rows, cols, figsize=(2.9 * cols, 2.1 * rows + 1.0), sharex=True,
                             sharey=True, squeeze=False)
    kinds = sorted({c[0] for c in components}) if split else [components[0][0]]
    lines, twins = {}, []
    for ax, p in zip(axes.ravel(), chosen):
        target = {kinds[0]: ax}
        if len(kinds) == 2:
            target[kinds[1]] = ax.twinx()
            if twins:
                target[kinds[1]].sharey(twins[0])
            twins.append(target[kinds[1]])
        for i, comp in enumerate(components):
            on = target.get(comp[0], ax)
            xlabel = draw(on, comp, p, "C%d" % i)
            lines[comp] = on.get_lines()[-1]
        ax.set_title(out.labels[p], fontsize="small", pad=2)
        ax.tick_params(labelsize="x-small")
        ax.grid(alpha=0.3)
        for t in twins[-1:] if len(kinds) == 2 else ():
            t.tick_params(labelsize="x-small")
    for ax in axes.ravel()[len(chosen):]:
        ax.set_visible(False)
    for ax in axes[:, 1:].ravel():
        ax.tick_params(labelleft=False)
    for i, t in enumerate(twins):
        if i % cols != cols - 1 and i != len(twins) - 1:
            t.tick_params(labelright=False)
    for col in range(min(cols, len(chosen))):  # the lowest panel of each column
        ax = axes.ravel()[col + cols * ((len(chosen) - 1 - col) // cols)]
        ax.tick_params(labelbottom=True)
        ax.set_xlabel(xlabel, fontsize="small")
    for ax in axes[:, 0]:
        ax.set_ylabel(ylabel(kinds[0]), fontsize="small")
    if len(kinds) == 2:
        for t in twins[cols - 1::cols]:
            t.set_ylabel(ylabel(kinds[1]), fontsize="small")
    fig.legend(list(lines.values()), list(lines), loc="upper right", ncol=len(lines),
               fontsize="small")
    fig.suptitle(title, x=0.02, ha="left")
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    return fig


def _save(fig, path):
    """Writes and closes the figure; returns it for a look at what it holds."""
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return fig


def series(out, path, components=None, probes=None, title=None):
    """One panel per component, one line per probe; past MANY probes, one panel per probe."""
    components, chosen = _chosen(out, components, probes)
    title = title or "%s: probe time series" % out.world
    if len(chosen) > MANY:
        def draw(ax, comp, p, colour):
            t, label = _scaled_time(out, comp)
            ax.plot(t, out.series(comp, p), lw=0.8, color=colour)
            return label
        units = {"E": "E (V/m)", "H": "H (A/m)"}
        return _save(_panels(out, chosen, components, draw, units.get, title), path)
    fig, axes = plt.subplots(len(components), 1, figsize=(8, 2.4 * len(components) + 0.6),
                             sharex=True, squeeze=False)
    for ax, comp in zip(axes[:, 0], components):
        t, label = _scaled_time(out, comp)
        for p in chosen:
            ax.plot(t, out.series(comp, p), lw=1, label=out.labels[p])
        ax.set_ylabel("%s (%s)" % (comp, _unit(comp)))
        ax.grid(alpha=0.3)
    axes[0, 0].legend(loc="upper right", fontsize="small")
    axes[-1, 0].set_xlabel(label)
    fig.suptitle(title)
    fig.tight_layout()
    return _save(fig, path)


DB_LABEL = "amplitude (dB re the largest peak)"


def spectrum(out, path, components=None, probes=None, title=None):
    """Amplitude spectra in dB relative to the largest peak of all the lines drawn, one line per
    probe and component; past MANY lines, one panel per probe."""
    components, chosen = _chosen(out, components, probes)
    if not out.case or not out.case.dt:
        raise ValueError("spectra need the time step: pass the case's MAT-file")
    n = 4 * max(out.steps, 1)
    f = np.fft.rfftfreq(n, out.case.dt)
    spectra = {(c, p): np.abs(np.fft.rfft(out.series(c, p), n=n))
               for c in components for p in chosen}
    top = max((s.max() for s in spectra.values()), default=1.0) or 1.0
    strongest = np.max(np.array(list(spectra.values())), axis=0)
    above = np.nonzero(strongest > 1e-4 * top)[0]
    title = title or "%s: probe spectra" % out.world

    def db(c, p):
        return 20 * np.log10(np.maximum(spectra[c, p] / top, 1e-12))

    def limits(ax):
        ax.set_ylim(-80, 3)
        if len(above):
            ax.set_xlim(0, f[above[-1]] / 1e12 * 1.05)

    if len(spectra) > MANY:
        def draw(ax, comp, p, colour):
            ax.plot(f / 1e12, db(comp, p), lw=0.8, color=colour)
            limits(ax)
            return "frequency (THz)"
        # One reference for every panel: E and H share the dB axis.
        fig = _panels(out, chosen, components, draw, lambda kind: "dB re the largest peak",
                      title, split=False)
        return _save(fig, path)
    fig, ax = plt.subplots(figsize=(8, 4.5))
    for (c, p) in spectra:
        ax.plot(f / 1e12, db(c, p), lw=1, label="%s %s" % (out.labels[p], c))
    limits(ax)
    ax.set_xlabel("frequency (THz)")
    ax.set_ylabel(DB_LABEL)
    ax.grid(alpha=0.3)
    ax.legend(fontsize="small")
    ax.set_title(title)
    fig.tight_layout()
    return _save(fig, path)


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
