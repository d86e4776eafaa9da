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


# Where the incident spectrum is below this fraction of its peak, a ratio to it is noise: those
# frequencies are left out of a normalised spectrum.
INCIDENT_FLOOR = 1e-3


def _incident(out, components, chosen, spectra_of, normalise, reference):
    """The spectra to divide each line by, per (component, probe): the amplitude of the field
    of the component's kind (|E| or |H|, every component of it together) at the probe
    normalise (in the reference run when given), or at each probe itself in the reference
    run."""
    source = reference if reference is not None else out
    if reference is not None:
        if reference.steps != out.steps or not reference.case or reference.case.dt != out.case.dt:
            raise ValueError("the reference run %s has %d steps of %s s, the run %d of %s s: "
                             "normalising needs the same steps" % (
                                 reference.path, reference.steps, reference.case and
                                 reference.case.dt, out.steps, out.case.dt))
    divisors, amplitudes = {}, {}
    for c in components:
        for p in chosen:
            q = _probe(source, normalise if normalise is not None else out.labels[p])
            if (c[0], q) not in amplitudes:
                power = sum(spectra_of(source, k, q) ** 2 for k in source.components
                            if k[0] == c[0])
                amplitudes[c[0], q] = np.sqrt(power)
            divisors[c, p] = amplitudes[c[0], q]
            if not divisors[c, p].max() > 0:
                raise ValueError("%s at probe %s of %s is zero at every frequency: nothing to "
                                 "normalise %s to" % (c[0], source.labels[q], source.path, c))
    return divisors


def spectrum(out, path, components=None, probes=None, title=None, normalise=None,
             reference=None):
    """Amplitude spectra in dB, one line per probe and component; past MANY lines, one panel per
    probe. Relative to the largest peak of all the lines drawn; with normalise (a probe) or
    reference (the probe file of a run without the structure), relative to the incident field:
    the spectrum at that probe, of the reference run when it is given, or else each probe's own
    spectrum in the reference run. Frequencies where that incident spectrum is below
    INCIDENT_FLOOR of its peak are left out."""
    components, chosen = _chosen(out, components, probes)
    if not out.case or not out.case.dt:
        raise ValueError("spectra need the time step: pass the case's MAT-file")
    n = 4 * max(out.steps, 1)
    f = np.fft.rfftfreq(n, out.case.dt)

    def spectra_of(run, c, p):
        return np.abs(np.fft.rfft(run.series(c, p), n=n))

    spectra = {(c, p): spectra_of(out, c, p) for c in components for p in chosen}
    normalised = normalise is not None or reference is not None
    if normalised:
        divisors = _incident(out, components, chosen, spectra_of, normalise, reference)
        for key, d in divisors.items():
            ratio = np.full(f.shape, np.nan)
            np.divide(spectra[key], d, out=ratio, where=d > INCIDENT_FLOOR * d.max())
            spectra[key] = ratio
        top = 1.0
        inside = np.any([d > INCIDENT_FLOOR * d.max() for d in divisors.values()], axis=0)
        above = np.nonzero(inside)[0]
        if normalise is not None:
            where = (reference or out).labels[_probe(reference or out, normalise)]
            ylabel = "amplitude (dB re |E| or |H| at %s%s)" % (
                where, " in the reference run" if reference is not None else "")
        else:
            ylabel = "amplitude (dB re |E| or |H| at each probe in the reference run)"
    else:
        top = max((s.max() for s in spectra.values()), default=1.0) or 1.0
        strongest = np.max(np.array(list(spectra.values())), axis=0)
        above = np.nonzero(strongest > 1e-4 * top)[0]
        ylabel = DB_LABEL
    title = title or "%s: probe spectra" % out.world

    def db(c, p):
        # NaN (a frequency left out) stays NaN: a gap in the line.
        return 20 * np.log10(np.maximum(spectra[c, p] / top, 1e-12))

    if normalised:
        values = np.concatenate([db(c, p) for c, p in spectra])
        values = values[np.isfinite(values)]
        high = float(values.max()) + 3 if values.size else 3.0
        low = max(float(values.min()) - 3, high - 83) if values.size else -80.0
    else:
        low, high = -80, 3

    def limits(ax):
        ax.set_ylim(low, high)
        if len(above):
            ax.set_xlim(f[above[0]] / 1e12 * 0.95 if normalised else 0,
                        f[above[-1]] / 1e12 * 1.05)

    if len(spectra) > MANY:
        def draw(ax, comp, p, colour):
            ax.plot(f / 1e12, db(comp, p), lw=0.8, color=colour)
            limits(ax)
            return "frequency (THz)"
        # One reference for every panel: E and H share the dB axis.
        short = ylabel[len("amplitude ("):-1]
        fig = _panels(out, chosen, components, draw, lambda kind: short, title, split=False)
        return _save(fig, path)
    fig, ax = plt.subplots(figsize=(8, 4.5))
    for (c, p) in spectra:
        ax.plot(f / 1e12, db(c, p), lw=1, label="%s %s" % (out.labels[p], c))
    limits(ax)
    ax.set_xlabel("frequency (THz)")
    ax.set_ylabel(ylabel)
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
