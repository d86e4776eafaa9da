"""Materials a region can be filled with: vacuum, a lossless dielectric, a Lorentz medium."""
import math

import numpy as np

EPS0 = 8.854187817e-12  # F/m, as the program uses it
MU0 = 1.2566370614e-6  # H/m
C0 = 1.0 / math.sqrt(EPS0 * MU0)
ETA0 = math.sqrt(MU0 / EPS0)


class Material:
    """Base of the materials; struct() gives the fields of its object-map element."""

    def struct(self):
        raise NotImplementedError

    def permittivity(self, omega):
        """Relative permittivity at angular frequency omega (rad/s), time dependence exp(jwt)."""
        raise NotImplementedError

    @property
    def background_epsr(self):
        """The relative permittivity a PML should have where it continues this material."""
        return 1.0


class Dielectric(Material):
    """A lossless dielectric of relative permittivity epsr (a DielectricECell)."""

    def __init__(self, epsr):
        epsr = float(epsr)
        if not math.isfinite(epsr) or epsr == 0.0:
            raise ValueError("epsr must be finite and not zero, got %r" % epsr)
        self.epsr = epsr

    def struct(self):
        return {"type": "DielectricECell", "epsr": self.epsr}

    def permittivity(self, omega):
        return np.full(np.shape(omega), self.epsr, dtype=complex)

    @property
    def background_epsr(self):
        return self.epsr

    def __repr__(self):
        return "Dielectric(%g)" % self.epsr


def Vacuum():
    """Vacuum: a dielectric with epsr 1."""
    return Dielectric(1.0)


class Lorentz(Material):
    """Vacuum plus Lorentz poles (a LorentzCell).

    plasma, resonance: angular frequencies in rad/s; damping: rate in 1/s; one value per pole.
    epsr(w) = 1 + sum_p plasma_p^2 / (resonance_p^2 - w^2 + j w damping_p).
    """

    def __init__(self, plasma, resonance, damping):
        self.plasma = np.atleast_1d(np.asarray(plasma, dtype=float))
        self.resonance = np.atleast_1d(np.asarray(resonance, dtype=float))
        self.damping = np.atleast_1d(np.asarray(damping, dtype=float))
        n = len(self.plasma)
        if len(self.resonance) != n or len(self.damping) != n:
            raise ValueError("plasma, resonance and damping need one value per pole each")
        for name, values in (("plasma", self.plasma), ("resonance", self.resonance),
                             ("damping", self.damping)):
            if not np.all(np.isfinite(values)):
                raise ValueError("Lorentz %s values must be finite" % name)

    @property
    def poles(self):
        return len(self.plasma)

    def struct(self):
        return {"type": "LorentzCell", "numPoles": float(self.poles),
                "plasmon": self.plasma.reshape(1, -1), "oscillator": self.resonance.reshape(1, -1),
                "damping": self.damping.reshape(1, -1)}

    def permittivity(self, omega):
        w = np.asarray(omega, dtype=float)[..., None]
        terms = self.plasma ** 2 / (self.resonance ** 2 - w ** 2 + 1j * w * self.damping)
        return 1.0 + terms.sum(axis=-1)

    def __repr__(self):
        return "Lorentz(plasma=%s, resonance=%s, damping=%s)" % (
            self.plasma.tolist(), self.resonance.tolist(), self.damping.tolist())


class PMLMaterial(Material):
    """One PMLCell: conductivities S (S/m) and factors K per axis, relative permittivity epsr."""

    def __init__(self, S, K, epsr):
        self.S = tuple(float(s) for s in S)
        self.K = tuple(float(k) for k in K)
        self.epsr = float(epsr)

    def struct(self):
        sx, sy, sz = self.S
        kx, ky, kz = self.K
        return {"type": "PMLCell", "Sx": sx, "Sy": sy, "Sz": sz, "Kx": kx, "Ky": ky, "Kz": kz,
                "epsr": self.epsr}
