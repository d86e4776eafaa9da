"""Reflection and transmission spectra of the layer world's plane wave, measured and analytic.

A run with a structure and a reference run without it (same grid, source and probes) give, at a
probe above the structure, the reflected pulse (run minus reference) and the incident one
(reference), and at a probe below it the transmitted and the incident pulse. The analytic curves
come from the structure as the run's object map holds it: the layer world's cells along its centre
column between the two probes, each a layer one cell thick.
"""
import os

import numpy as np
import scipy.io

from . import analytic
from .reader import read_output


def _cell_eps(element, omega):
    """Permittivity over omega of one object-map element as scipy reads it."""
    kind = str(np.ravel(element["type"])[0])
    if kind == "LorentzCell":
        n = int(float(np.ravel(element["numPoles"])[0]))
        values = [np.ravel(element[k])[:n].astype(float) for k in ("plasmon", "oscillator", "damping")]
        return analytic.lorentz_eps(omega, *values)
    epsr = float(np.ravel(element["epsr"])[0])
    return np.full(np.shape(omega), epsr, dtype=complex)


def layer_column(case_path):
    """The layer world's centre column (x = NX/2), list of struct elements from z = 0 upward."""
    name = "objectMap2DLayer"
    m = scipy.io.loadmat(case_path, variable_names=[name, name + "_materials", name + "_index"])
    if name in m:
        nx = m[name].shape[0]
        return [m[name][nx // 2, 0, k][0, 0] for k in range(m[name].shape[2])]
    materials, index = m[name + "_materials"].ravel(order="F"), m[name + "_index"]  # compact form
    nx = index.shape[0]
    return [materials[int(index[nx // 2, 0, k]) - 1][0, 0] for k in range(index.shape[2])]


def measure(run_dir, reference_dir, case_path, above="above", below="below", reference_case=None):
    """Returns dict with freqs (Hz), R, T measured, R_theory, T_theory, incident spectrum."""
    out = read_output(os.path.join(run_dir, "layer.out"), case_path)
    ref = read_output(os.path.join(reference_dir, "layer.out"), reference_case or case_path)
    component = "Ey" if out.case.mode == "TE" else "Ex"
    ia, ib = out.probe(above), out.probe(below)
    inc_a = ref.series(component, ia)
    refl = out.series(component, ia) - inc_a
    inc_b = ref.series(component, ib)
    trans = out.series(component, ib)
    n = 4 * len(inc_a)
    dt = out.case.dt
    freqs = np.fft.rfftfreq(n, dt)
    fourier = lambda s: np.fft.rfft(s, n=n)
    Sa, Sb = fourier(inc_a), fourier(inc_b)
    # Bins where the incident pulse has no energy have no R or T; nor has f = 0, where a
    # Drude medium's permittivity has no finite value: both stay NaN, outside every band.
    R = _ratio(np.abs(fourier(refl)) ** 2, np.abs(Sa) ** 2)
    t_amp = _ratio(np.abs(fourier(trans)), np.abs(Sb))

    moving = freqs > 0
    omega = 2 * np.pi * freqs[moving]
    column = layer_column(case_path)
    za, zb = out.probe_cells[ia][2], out.probe_cells[ib][2]
    lo, hi = sorted((za, zb))
    dz = out.case.delta[2]
    # The wave comes from above (the source row is near the top): list layers top-down.
    layers = [(_cell_eps(column[k], omega), dz) for k in range(hi - 1, lo, -1)]
    eps_in = _cell_eps(column[hi], omega)
    eps_out = _cell_eps(column[lo], omega)
    R_th, T_th = (np.full(freqs.shape, np.nan) for _ in range(2))
    _, _, R_th[moving], T_th[moving] = analytic.stack(freqs[moving], layers, eps_in, eps_out)
    n_out = analytic.refractive_index(eps_out).real
    n_in = analytic.refractive_index(eps_in).real
    T = np.full(freqs.shape, np.nan)
    T[moving] = (n_out / n_in) * t_amp[moving] ** 2
    return {"freqs": freqs, "R": R, "T": T, "R_theory": R_th, "T_theory": T_th,
            "incident": np.abs(Sa), "mode": out.case.mode}


def _ratio(top, bottom):
    """top / bottom, NaN where bottom is 0."""
    out = np.full(np.shape(top), np.nan)
    np.divide(top, bottom, out=out, where=bottom > 0)
    return out


def band(result, level=0.1):
    """Frequencies where the incident spectrum is above level of its peak and every curve has a
    value."""
    inc = result["incident"]
    defined = np.ones(inc.shape, dtype=bool)
    for key in ("R", "T", "R_theory", "T_theory"):
        defined &= np.isfinite(result[key])
    return (inc >= level * inc.max()) & defined
