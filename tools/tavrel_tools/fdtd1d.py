"""The program's cell updates on a line of cells, in numpy, for studies that need many runs.

A line of n cells along one axis of a world whose fields do not vary across it (a plane wave at
normal incidence). Every cell is a DielectricECell or a PMLCell with the update formulas of the
program, component by component and in the same order of operations; neighbours across the line
are the cell itself, so their differences vanish exactly. The two ends are closed as the program
closes a world: the brick before cell 0 clears the two electric components in the wall and the
normal magnetic one, the brick after cell n-1 clears all six components of that cell, after every
half-step. Many lines (a batch, first array axis) run at once, each with its own coefficients.
"""
import numpy as np

from .materials import EPS0, MU0

COMPONENTS = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")

# What the brick on the low face clears in its neighbour (the wall's electric components and
# the normal magnetic one), per axis.
_LOW_WALL = {"x": ("Ez", "Ey", "Hx"), "y": ("Ez", "Ex", "Hy"), "z": ("Ex", "Ey", "Hz")}


class Line:
    """A batch of lines of cells along axis ("x", "y" or "z").

    pml: bool array (batch, n), True where the cell is a PMLCell.
    S, K: dicts axis -> array (batch, n) of conductivities and factors (PML cells only).
    epsr: array (batch, n) of relative permittivities.
    """

    def __init__(self, axis, delta, dt, pml, S, K, epsr):
        self.axis = axis
        self.delta = float(delta)
        self.dt = float(dt)
        self.pml = np.asarray(pml, dtype=bool)
        shape = self.pml.shape
        self.shape = shape
        epsr = np.broadcast_to(np.asarray(epsr, dtype=float), shape)
        zero, one = np.zeros(shape), np.ones(shape)
        S = {a: np.broadcast_to(np.asarray(S.get(a, zero), dtype=float), shape) for a in "xyz"}
        K = {a: np.broadcast_to(np.asarray(K.get(a, one), dtype=float), shape) for a in "xyz"}
        # DielectricECell coefficients.
        self.eCoef = self.dt / (EPS0 * epsr)
        self.hCoef = self.dt / MU0
        # PMLCell coefficients, formed as the program forms them.
        self.sDelT = {a: S[a] * self.dt for a in "xyz"}
        self.k2Eps0 = {a: (2.0 * EPS0) * K[a] for a in "xyz"}
        self.delT2Eps0 = (2.0 * EPS0) * self.dt
        self.eps = EPS0 * epsr
        self.P = {a: self.k2Eps0[a] + self.sDelT[a] for a in "xyz"}
        self.M = {a: self.k2Eps0[a] - self.sDelT[a] for a in "xyz"}
        self.f = {c: np.zeros(shape) for c in COMPONENTS}
        self.D = {a: np.zeros(shape) for a in "xyz"}
        self.B = {a: np.zeros(shape) for a in "xyz"}

    def _back_diff(self, name, along):
        if along != self.axis:
            return np.zeros(self.shape)
        F = self.f[name]
        back = np.zeros_like(F)
        back[:, 1:] = F[:, :-1]
        return (F - back) / self.delta

    def _front_diff(self, name, along):
        if along != self.axis:
            return np.zeros(self.shape)
        F = self.f[name]
        front = np.zeros_like(F)
        front[:, :-1] = F[:, 1:]
        return (front - F) / self.delta

    def update_e(self):
        curl = {"x": self._back_diff("Hz", "y") - self._back_diff("Hy", "z"),
                "y": self._back_diff("Hx", "z") - self._back_diff("Hz", "x"),
                "z": self._back_diff("Hy", "x") - self._back_diff("Hx", "y")}
        self._advance("E", self.D, curl, self.eps)
        self._close()

    def update_h(self):
        curl = {"x": self._front_diff("Ey", "z") - self._front_diff("Ez", "y"),
                "y": self._front_diff("Ez", "x") - self._front_diff("Ex", "z"),
                "z": self._front_diff("Ex", "y") - self._front_diff("Ey", "x")}
        self._advance("H", self.B, curl, MU0)
        self._close()

    def _advance(self, family, flux, curl, medium):
        P, M = self.P, self.M
        coef = self.eCoef if family == "E" else self.hCoef
        # Roles of the axes per component: flux step, field step divisor, flux weight.
        roles = {"x": ("y", "z", "x"), "y": ("z", "x", "y"), "z": ("x", "y", "z")}
        prev = {a: flux[a].copy() for a in "xyz"}
        new_flux = {}
        for c, (f_ax, _, _) in roles.items():
            new_flux[c] = (M[f_ax] / P[f_ax]) * flux[c] + (self.delT2Eps0 / P[f_ax]) * curl[c]
        for c, (_, d_ax, w_ax) in roles.items():
            name = family + c
            field = self.f[name]
            pml_value = (M[d_ax] / P[d_ax]) * field + (1 / (P[d_ax] * medium)) * (
                P[w_ax] * new_flux[c] - M[w_ax] * prev[c])
            plain = curl[c] * coef + field
            self.f[name] = np.where(self.pml, pml_value, plain)
            flux[c] = np.where(self.pml, new_flux[c], flux[c])

    def _close(self):
        for name in _LOW_WALL[self.axis]:
            self.f[name][:, 0] = 0.0
        for name in COMPONENTS:
            self.f[name][:, -1] = 0.0
