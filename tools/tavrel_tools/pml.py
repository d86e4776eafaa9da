"""Grading of the perfectly matched layers the builder lays on a world's faces.

Each PMLCell holds one conductivity and one factor per axis for both its E and its H components,
which sit half a cell apart along that axis. A profile is therefore sampled once per cell, at a
chosen point inside it; the best point, order and peak values were found by measuring reflections
with the program's own cell updates (tools/pml_study/, docs/pml-study.md).

Depth u runs from 0 at the inner edge of the layer to 1 at the world's face. For a layer of N
cells on the low side, cell k (k = 0 .. N-1) is sampled at u = (N - k - offset) / N; on the high
side, cell NZ - N + k at u = (k + offset) / N, offset being the sample point's distance from the
cell's low edge in cells, measured along the axis (0: at the cell's E node, 0.5: at its H node).

    sigma(u) = sigma_factor * (order + 1) / (eta0 * delta * sqrt(epsr)) * u**order
    kappa(u) = 1 + (kappa_max - 1) * u**kappa_order

sigma_factor * N is the layer's one-way attenuation at normal incidence in nepers. Instead of a
fixed sigma_factor a grading can give that attenuation as a function of the thickness,
A(N) = a + b ln N (attenuation=(a, b)); the default grading does.
"""
import math

import numpy as np

from .materials import ETA0


class Grading:
    def __init__(self, order=3.0, sigma_factor=0.8, kappa_max=1.0, kappa_order=None,
                 offset_low=0.0, offset_high=0.0, attenuation=None):
        self.order = float(order)
        self.sigma_factor = float(sigma_factor)
        self.attenuation = None if attenuation is None else tuple(float(v) for v in attenuation)
        self.kappa_max = float(kappa_max)
        self.kappa_order = self.order if kappa_order is None else float(kappa_order)
        self.offset_low = float(offset_low)
        self.offset_high = float(offset_high)
        if self.kappa_max < 1.0 or self.sigma_factor < 0.0:
            raise ValueError("kappa_max must be at least 1 and sigma_factor not negative")

    def depth(self, thickness, side):
        """u for the thickness cells of a layer, listed from the world's face inward for "low"
        (cells 0 .. N-1) and from the inner edge outward for "high" (cells NZ-N .. NZ-1)."""
        k = np.arange(thickness, dtype=float)
        if side == "low":
            u = (thickness - k - self.offset_low) / thickness
        else:
            u = (k + self.offset_high) / thickness
        return np.clip(u, 0.0, 1.0)

    def profile(self, thickness, side, delta, epsr=1.0):
        """Conductivity (S/m) and factor of each cell of a layer, in the order of depth()."""
        u = self.depth(thickness, side)
        sigma_max = self.factor(thickness) * (self.order + 1.0) / (ETA0 * delta * math.sqrt(epsr))
        sigma = sigma_max * u ** self.order
        kappa = 1.0 + (self.kappa_max - 1.0) * u ** self.kappa_order
        return sigma, kappa

    def axis(self, n, thickness, delta, epsr=1.0):
        """Conductivity (S/m) and factor of every index 0 .. n-1 of an axis of n cells with a
        layer of thickness cells at both ends: 0 and 1 between the layers. For scripts that lay
        out an object map cell by cell; a Case does this itself."""
        sigma, kappa = np.zeros(n), np.ones(n)
        if thickness > 0:
            if 2 * thickness > n:
                raise ValueError("two layers of %d cells do not fit on an axis of %d cells"
                                 % (thickness, n))
            for side, cells in (("low", slice(0, thickness)), ("high", slice(n - thickness, n))):
                sigma[cells], kappa[cells] = self.profile(thickness, side, delta, epsr)
        return sigma, kappa

    def factor(self, thickness):
        """sigma_factor for a layer of this many cells."""
        if self.attenuation is None:
            return self.sigma_factor
        a, b = self.attenuation
        return (a + b * math.log(thickness)) / thickness

    def describe(self):
        if self.attenuation is not None:
            return {"order": self.order, "attenuation": list(self.attenuation),
                    "kappa_max": self.kappa_max, "kappa_order": self.kappa_order,
                    "offset_low": self.offset_low, "offset_high": self.offset_high}
        return {"order": self.order, "sigma_factor": self.sigma_factor,
                "kappa_max": self.kappa_max, "kappa_order": self.kappa_order,
                "offset_low": self.offset_low, "offset_high": self.offset_high}

    def __repr__(self):
        return "Grading(%s)" % ", ".join("%s=%g" % kv for kv in self.describe().items())


# The textbook grading: cubic, sigma_max = 0.8 (m + 1) / (eta0 delta), no stretching, sampled at
# the cell index. Kept for comparison.
TEXTBOOK = Grading(order=3.0, sigma_factor=0.8, kappa_max=1.0, offset_low=0.0, offset_high=0.0)

# The builder's default, from the measurements of docs/pml-study.md: a gentle grading (order 1.3)
# whose attenuation grows with the thickness (2.24, 2.64 and 3.09 nepers at 10, 20 and 40 cells
# were the measured optima), no stretching, sampled at the cell's E node. The largest reflection
# over the band from zero frequency to 10 cells per wavelength is then 4.6 % for 10 cells, 2.5 %
# for 20 and 1.3 % for 40 on a low face (6.4 %, 3.2 %, 1.6 % on a high face), against 9.2 %,
# 5.5 % and 3.2 % for the textbook grading.
# On the high side the sample point is mirrored (offset 1): there the first PML cell's E node
# comes before its H node, and the duality of the two fields makes the reflection then the same
# as on the low side.
DEFAULT = Grading(order=1.3, attenuation=(0.83, 0.613), kappa_max=1.0, offset_low=0.0,
                  offset_high=1.0)
DEFAULT_THICKNESS = 20


def layered_cells(shape, thickness, delta, codes, structs, grading=None):
    """A whole world as a matfile.CellOfStructs, laid without a loop over its cells: a vacuum
    PMLCell wherever an index lies in a layer of its axis (thickness per axis, the same on both
    ends; graded by grading, default DEFAULT), structs[codes] elsewhere. codes: integers of the
    world's shape. delta is the grid step, one for all axes or one per axis."""
    from .matfile import CellOfStructs
    grading = grading or DEFAULT
    steps = np.broadcast_to(np.asarray(delta, dtype=float), (3,))
    # Per axis, the distinct (conductivity, factor) pairs, the pair of every index and whether it
    # lies in a layer; a PML cell is named by its three pairs.
    pairs, which, in_pml = [], [], []
    for n, t, d in zip(shape, thickness, steps):
        profile = np.stack(grading.axis(n, t, d), axis=1)
        distinct, inverse = np.unique(profile, axis=0, return_inverse=True)
        pairs.append(distinct)
        which.append(inverse.ravel().astype(np.int32))  # a few dozen pairs per axis
        in_pml.append((np.arange(n) < t) | (np.arange(n) >= n - t))
    mask = in_pml[0][:, None, None] | in_pml[1][None, :, None] | in_pml[2][None, None, :]
    ny, nz = len(pairs[1]), len(pairs[2])
    key = (which[0][:, None, None] * ny + which[1][None, :, None]) * nz + which[2][None, None, :]
    keys, inverse = np.unique(key[mask], return_inverse=True)
    del key
    structs = list(structs)
    for k in keys.tolist():
        (sx, kx), (sy, ky), (sz, kz) = (pairs[0][k // (ny * nz)], pairs[1][k // nz % ny],
                                        pairs[2][k % nz])
        structs.append({"type": "PMLCell", "Sx": sx, "Sy": sy, "Sz": sz,
                        "Kx": kx, "Ky": ky, "Kz": kz, "epsr": 1.0})
    codes = np.asarray(codes).astype(np.promote_types(np.asarray(codes).dtype,
                                                      np.min_scalar_type(len(structs))))
    codes[mask] = len(structs) - len(keys) + inverse.ravel()
    return CellOfStructs(codes, structs)


def object_map(shape, thickness, delta, interior, grading=None):
    """A cell array (numpy object array of dicts) for scripts that lay out a world cell by cell:
    the PML of layered_cells, interior(x, y, z) elsewhere. Each distinct PML struct is a single
    object, so matfile.savemat encodes it once."""
    cells = layered_cells(shape, thickness, delta, np.zeros(shape, dtype=np.int64), [None],
                          grading)
    grid = np.empty(shape, dtype=object)
    for index in np.ndindex(*shape):
        code = cells.codes[index]
        grid[index] = cells.structs[code] if code else interior(*index)
    return grid
