"""The analytic curves the plots compare against."""
import numpy as np
import pytest

from tavrel_tools import C0, Lorentz, analytic

F = np.linspace(50e12, 800e12, 200)


def test_a_lossless_slab_conserves_energy_and_has_fringes():
    eps = np.full(F.shape, 4.0)
    r, t, R, T = analytic.stack(F, [(eps, 600e-9)], 1.0, 1.0)
    np.testing.assert_allclose(R + T, 1.0, atol=1e-12)
    # Half-wave thickness (2 n d = m lambda): the slab vanishes; quarter-wave: R = 0.36.
    fringe = C0 / (2 * 2.0 * 600e-9)
    half = analytic.stack(np.array([2 * fringe]), [(np.array([4.0]), 600e-9)], 1.0, 1.0)[2]
    quarter = analytic.stack(np.array([1.5 * fringe]), [(np.array([4.0]), 600e-9)], 1.0, 1.0)[2]
    assert half[0] == pytest.approx(0.0, abs=1e-12)
    assert quarter[0] == pytest.approx(0.36, rel=1e-9)


def test_no_layers_is_the_fresnel_interface():
    r, t, R, T = analytic.stack(F, [], 1.0, 2.25)
    np.testing.assert_allclose(r, analytic.fresnel(1.0, 2.25))
    np.testing.assert_allclose(R, 0.04)
    np.testing.assert_allclose(R + T, 1.0)


def test_a_lossy_lorentz_slab_absorbs():
    pole = Lorentz([2e15], [2.5e15], [2e14])
    eps = pole.permittivity(2 * np.pi * F)
    assert np.all(eps.imag <= 0)  # exp(jwt): losses have a negative imaginary part
    r, t, R, T = analytic.stack(F, [(eps, 200e-9)], 1.0, 1.0)
    assert np.all(R + T <= 1.0 + 1e-12) and np.min(R + T) < 0.9
    np.testing.assert_allclose(analytic.lorentz_eps(2 * np.pi * F, [2e15], [2.5e15], [2e14]), eps)
