"""The cells that tavrel's TF/SF corrections touch, row by row as the program walks them.

A row is (call, {axis: range or fixed coordinate}) in the source world's coordinates; the
receiving cell is that position plus the receiving world's offsets. Used to check, before a file
is written, that every receiving cell exists and takes injected currents (is not a PML cell).
"""
import numpy as np


def _rows_2d(te, tf, half):
    """The four edge rows; half is "E" (sourceTFE) or "H" (sourceTFH)."""
    x0, x1, z0, z1 = tf["x0"], tf["x1"], tf["z0"], tf["z1"]
    first = 1 if te else 0  # TE loops skip the low end cell of an edge, TM loops include it
    far_z = z1 if half == "E" else z1 - 1  # E corrects on the far edge, H one cell back
    far_x = x1 if half == "E" else x1 - 1
    if half == "E":
        calls = ("addJy",) * 4 if te else ("addJx", "addJx", "addJz", "addJz")
    else:
        calls = ("addMx", "addMx", "addMz", "addMz") if te else ("addMy",) * 4
    return [
        (calls[0], {"x": (x0 + first, x1), "z": z0}),
        (calls[1], {"x": (x0 + first, x1), "z": far_z}),
        (calls[2], {"z": (z0 + first, z1), "x": x0}),
        (calls[3], {"z": (z0 + first, z1), "x": far_x}),
    ]


def rows_2d(te, tf, half):
    return [(call, dict(row, y=0)) for call, row in _rows_2d(te, tf, half)]


def rows_3d(te, tf, half):
    """The rows of the plane-to-volume injection: the 2-D edge rows swept along y, then the y
    faces (TE before the E sweep, TM before the H sweep)."""
    x0, x1, y0, y1, z0, z1 = (tf[k] for k in ("x0", "x1", "y0", "y1", "z0", "z1"))
    y_range = (y0, y1) if te else (y0 + 1, y1)
    rows = [(call, dict(row, y=y_range)) for call, row in _rows_2d(te, tf, half)]
    if half == "E" and te:
        rows += [("addJz", {"z": (z0, z1), "x": (x0 + 1, x1), "y": y0}),
                 ("addJx", {"z": (z0 + 1, z1), "x": (x0, x1), "y": y0}),
                 ("addJz", {"z": (z0, z1), "x": (x0 + 1, x1), "y": y1}),
                 ("addJx", {"z": (z0 + 1, z1), "x": (x0, x1), "y": y1})]
    if half == "H" and not te:
        rows += [("addMz", {"z": (z0 + 1, z1), "x": (x0, x1), "y": y0}),
                 ("addMx", {"z": (z0, z1), "x": (x0 + 1, x1), "y": y0}),
                 ("addMz", {"z": (z0 + 1, z1), "x": (x0, x1), "y": y1 - 1}),
                 ("addMx", {"z": (z0, z1), "x": (x0 + 1, x1), "y": y1 - 1})]
    return rows


def cells_of_row(row):
    """The (x, y, z) positions of one row, in loop order (outer loop first as the program runs
    it; the order only matters for naming the first offending cell)."""
    axes = []
    for a in "xyz":
        v = row[a]
        axes.append(np.arange(v[0], v[1]) if isinstance(v, tuple) else np.array([v]))
    grid = np.meshgrid(*axes, indexing="ij")
    return np.stack([g.ravel() for g in grid], axis=1)


def receiving_cells(rows, offsets):
    """Yields (call, cells array (n, 3) in the receiving world's coordinates) per row."""
    off = np.asarray(offsets)
    for call, row in rows:
        yield call, cells_of_row(row) + off
