"""Reflection of the builder's PML, measured with the program's own cell updates (fdtd1d).

A plane-wave pulse runs along one axis toward a layer of PMLCells on the low or the high face of
a world; the field at a probe between the source and the layer, minus the same probe's field in a
reference line without the layer (long enough that nothing returns within the record), is the
reflected pulse. Reflection is given as the peak of the reflected pulse over the peak of the
incident one, and as the reflection spectrum over the pulse's band.
"""
import math

import numpy as np

from .fdtd1d import Line
from .materials import C0
from .pulse import ModulatedGaussian

# The reference pulse: centre at 20 cells per wavelength, half-amplitude width equal to the
# centre frequency, so that the band reaches 10 cells per wavelength at -20 dB.
CELLS_PER_WAVELENGTH = 20.0
DELTA = 1.0e-3
COURANT = 0.99  # of the 3-D limit for cubic cells
PROBE, SOURCE = 10, 20  # cells from the layer's inner edge


def reference_pulse(cells_per_wavelength=CELLS_PER_WAVELENGTH, delta=DELTA):
    f0 = C0 / (cells_per_wavelength * delta)
    return ModulatedGaussian(f0=f0, bandwidth=f0)


class GaussianPulse:
    """A plain Gaussian (no carrier): its band runs from zero frequency, where a graded layer of
    shared E/H conductivities reflects most, up to about 100 cells per wavelength."""

    def __init__(self, sigma_steps=60.0, dt=None):
        self.sigma_steps = sigma_steps
        self.dt = default_dt() if dt is None else dt
        self.delay = 5.0 * sigma_steps * self.dt

    def samples(self, dt, steps):
        t = np.arange(steps) * dt
        return np.exp(-0.5 * ((t - self.delay) / (self.sigma_steps * dt)) ** 2)


def default_dt(delta=DELTA, courant=COURANT):
    return courant * delta / (C0 * math.sqrt(3.0))


# E component of the wave per axis and class: "flux" grades E in its flux step (as TE does along
# z), "field" in its field step (as TM does along z).
E_COMPONENT = {("z", "flux"): "y", ("z", "field"): "x", ("x", "flux"): "z", ("x", "field"): "y",
               ("y", "flux"): "x", ("y", "field"): "z"}


def geometry(pulse, dt, delta):
    """Steps to record the incident and the reflected pulse, and the length of vacuum beyond the
    source that keeps the far end's echo out of that record."""
    steps = int(math.ceil(3.5 * pulse.delay / dt)) + 4 * SOURCE
    far = int(math.ceil(C0 * dt * steps / (2 * delta))) + 2 * SOURCE
    return steps, far


def _line(axis, e, side, thickness, sigma, kappa, epsr, delta, dt, batch, far):
    """A batch of lines with the layer on the given side; returns (line, probe, source)."""
    FAR = far
    n = thickness + FAR
    pml = np.zeros((batch, n), dtype=bool)
    S = np.zeros((batch, n))
    K = np.ones((batch, n))
    if side == "low":
        cells = slice(0, thickness)
        probe, source = thickness + PROBE, thickness + SOURCE
    else:
        cells = slice(n - thickness, n)
        probe, source = n - thickness - 1 - PROBE, n - thickness - 1 - SOURCE
    if thickness:
        pml[:, cells] = True
        S[:, cells] = sigma
        K[:, cells] = kappa
    line = Line(axis, delta, dt, pml, {axis: S}, {axis: K}, epsr)
    return line, probe, source


def _run(line, probe, source, e, samples):
    record = np.empty((len(samples), line.shape[0]))
    name = "E" + e
    for step, value in enumerate(samples):
        line.update_e()
        line.f[name][:, source] += value
        line.update_h()
        record[step] = line.f[name][:, probe]
    return record


def measure(profiles, axis="z", kind="flux", side="low", epsr=1.0, delta=DELTA, dt=None,
            pulse=None, cells_per_wavelength=CELLS_PER_WAVELENGTH):
    """Reflection of each layer in profiles, a list of (sigma, kappa) arrays ordered as
    Grading.depth orders them. Returns (peak ratio per profile, frequencies, |R(f)| per profile,
    incident spectrum)."""
    dt = default_dt(delta) if dt is None else dt
    pulse = reference_pulse(cells_per_wavelength, delta) if pulse is None else pulse
    steps, far = geometry(pulse, dt, delta)
    samples = pulse.samples(dt, steps)
    e = E_COMPONENT[(axis, kind)]
    thickness = len(profiles[0][0])
    sigma = np.array([p[0] for p in profiles])
    kappa = np.array([p[1] for p in profiles])
    line, probe, source = _line(axis, e, side, thickness, sigma, kappa, epsr, delta, dt,
                                len(profiles), far)
    total = _run(line, probe, source, e, samples)
    # The reference has no layer: padded on the layer's side so that its end lies as far away.
    ref_line, ref_probe, ref_source = _padded_reference(axis, side, epsr, delta, dt, thickness,
                                                        far)
    incident = _run(ref_line, ref_probe, ref_source, e, samples)[:, 0]
    reflected = total - incident[:, None]
    peak = np.abs(reflected).max(axis=0) / np.abs(incident).max()
    spectrum_inc = np.abs(np.fft.rfft(incident, n=4 * steps))
    spectrum_ref = np.abs(np.fft.rfft(reflected, n=4 * steps, axis=0))
    freqs = np.fft.rfftfreq(4 * steps, dt)
    return peak, freqs, (spectrum_ref / np.maximum(spectrum_inc[:, None], 1e-300)).T, spectrum_inc


def _padded_reference(axis, side, epsr, delta, dt, thickness, far):
    FAR = far
    n = thickness + FAR + FAR
    pml = np.zeros((1, n), dtype=bool)
    line = Line(axis, delta, dt, pml, {}, {}, epsr)
    if side == "low":
        return line, n - FAR + PROBE, n - FAR + SOURCE
    return line, FAR - 1 - PROBE, FAR - 1 - SOURCE


def band(freqs, incident, level=0.1):
    """Mask of the frequencies where the incident spectrum is above level of its peak."""
    return incident >= level * incident.max()
