"""Analytic plane-wave responses at normal incidence, to hold runs of the layer world against.

Permittivities follow the program's convention, time dependence exp(jwt) (losses have a negative
imaginary part); the formulas below work in the optics convention exp(-iwt) and conjugate.
"""
import numpy as np

from .materials import C0


def refractive_index(eps):
    """n with non-negative imaginary part (exp(-iwt)) for a permittivity given for exp(jwt)."""
    n = np.sqrt(np.conj(np.asarray(eps, dtype=complex)))
    return np.where(n.imag < 0, -n, n)


def stack(freqs, layers, eps_in, eps_out):
    """Reflection and transmission amplitudes of a stack of layers at normal incidence.

    layers: list of (eps array over freqs, thickness in metres), from the side of incidence.
    eps_in, eps_out: permittivities (arrays over freqs) of the half-spaces before and after.
    Returns (r, t, R, T) with R, T the power reflectance and transmittance.
    """
    f = np.asarray(freqs, dtype=float)
    k0 = 2 * np.pi * f / C0
    n0 = refractive_index(np.broadcast_to(eps_in, f.shape))
    ns = refractive_index(np.broadcast_to(eps_out, f.shape))
    M11 = np.ones_like(f, dtype=complex)
    M12 = np.zeros_like(M11)
    M21 = np.zeros_like(M11)
    M22 = np.ones_like(M11)
    for eps, d in layers:
        n = refractive_index(np.broadcast_to(eps, f.shape))
        delta = k0 * n * d
        c, s = np.cos(delta), np.sin(delta)
        a11, a12, a21, a22 = c, -1j * s / n, -1j * n * s, c
        M11, M12, M21, M22 = (M11 * a11 + M12 * a21, M11 * a12 + M12 * a22,
                              M21 * a11 + M22 * a21, M21 * a12 + M22 * a22)
    denominator = n0 * M11 + n0 * ns * M12 + M21 + ns * M22
    r = (n0 * M11 + n0 * ns * M12 - M21 - ns * M22) / denominator
    t = 2 * n0 / denominator
    return r, t, np.abs(r) ** 2, (ns.real / n0.real) * np.abs(t) ** 2


def fresnel(eps1, eps2):
    """Normal-incidence reflection amplitude from medium 1 into medium 2, (n1 - n2)/(n1 + n2)."""
    n1, n2 = refractive_index(eps1), refractive_index(eps2)
    return (n1 - n2) / (n1 + n2)


def lorentz_eps(omega, plasma, resonance, damping):
    """1 + sum_p plasma_p^2 / (resonance_p^2 - w^2 + j w damping_p), for exp(jwt)."""
    w = np.asarray(omega, dtype=float)[..., None]
    p = np.atleast_1d(plasma)
    terms = p ** 2 / (np.atleast_1d(resonance) ** 2 - w ** 2 + 1j * w * np.atleast_1d(damping))
    return 1.0 + terms.sum(axis=-1)
