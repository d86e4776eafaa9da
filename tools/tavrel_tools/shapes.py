"""Shapes that select the cells of a region. Coordinates are metres in the case's frame (see
Case): x, y, z of a cell's sample point, given as numpy arrays; contains() returns a mask."""
import numpy as np


class Shape:
    def contains(self, x, y, z):
        raise NotImplementedError


class Everywhere(Shape):
    def contains(self, x, y, z):
        return np.ones(np.broadcast(x, y, z).shape, dtype=bool)

    def describe(self):
        return {"shape": "everywhere"}


class Box(Shape):
    """The axis-aligned box lo <= (x, y, z) < hi; use +-inf for an open side."""

    def __init__(self, lo, hi):
        self.lo = tuple(float(v) for v in lo)
        self.hi = tuple(float(v) for v in hi)
        if len(self.lo) != 3 or len(self.hi) != 3:
            raise ValueError("Box needs three lower and three upper bounds")

    def contains(self, x, y, z):
        inside = np.ones(np.broadcast(x, y, z).shape, dtype=bool)
        for value, lo, hi in zip((x, y, z), self.lo, self.hi):
            inside &= (value >= lo) & (value < hi)
        return inside

    def describe(self):
        return {"shape": "box", "lo": list(self.lo), "hi": list(self.hi)}


class Slab(Box):
    """The slab lo <= coordinate < hi along one axis ("x", "y" or "z"), unbounded across it."""

    def __init__(self, lo, hi, axis="z"):
        a = "xyz".index(axis)
        low = [-np.inf] * 3
        high = [np.inf] * 3
        low[a], high[a] = float(lo), float(hi)
        super().__init__(low, high)
        self.axis = axis

    def describe(self):
        a = "xyz".index(self.axis)
        return {"shape": "slab", "axis": self.axis, "lo": self.lo[a], "hi": self.hi[a]}


class Sphere(Shape):
    def __init__(self, center, radius):
        self.center = tuple(float(v) for v in center)
        self.radius = float(radius)

    def contains(self, x, y, z):
        cx, cy, cz = self.center
        return (x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2 <= self.radius ** 2

    def describe(self):
        return {"shape": "sphere", "center": list(self.center), "radius": self.radius}


class Cylinder(Shape):
    """A circular cylinder along an axis ("x", "y" or "z") through center, optionally cut to
    lo <= coordinate < hi along that axis. Along y it is the 2-D worlds' natural wire."""

    def __init__(self, center, radius, axis="y", lo=-np.inf, hi=np.inf):
        self.center = tuple(float(v) for v in center)
        self.radius = float(radius)
        self.axis = axis
        self.lo, self.hi = float(lo), float(hi)

    def contains(self, x, y, z):
        coords = (x, y, z)
        a = "xyz".index(self.axis)
        u, v = [i for i in range(3) if i != a]
        r2 = (coords[u] - self.center[u]) ** 2 + (coords[v] - self.center[v]) ** 2
        return (r2 <= self.radius ** 2) & (coords[a] >= self.lo) & (coords[a] < self.hi)

    def describe(self):
        return {"shape": "cylinder", "center": list(self.center), "radius": self.radius,
                "axis": self.axis, "lo": self.lo, "hi": self.hi}
