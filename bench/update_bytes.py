"""Bytes moved between the memory and the processor per cell update, estimated from the layout of
the engine's arrays, for the cases of bench/make_case.py under the two schedules of the antenna's
time loop. This machine's hypervisor exposes no hardware counters (`perf stat -e cycles` says
"<not supported>", `perf list` has no cache or memory events), so the bytes are derived, not
counted.

Per cell and time step, with one fused pass that reads every cache line once and writes every
written line back once (neighbours' fields in cache):
  - a vacuum or dielectric cell: its six fields read and written back, 6 x 8 x 2 = 96 B;
  - a PML cell: also its six flux densities (D and B) read and written back, 96 B more, 192 B;
  - a one-pole Lorentz cell: also E one step back, the pole's two currents and their previous
    values read and written back and the injected current read, 9 x 16 + 3 x 8 = 168 B more.
The material indices and the TF/SF correction lists (a few bytes per cell at N = 200) are left out.

The spatial schedule moves those bytes every step. The blocked schedule advances a tile of R rows
through a block of T steps while the tile is in cache, so each of the antenna's bytes comes from
memory once per block, plus the row at the tile's edge that the stencil reads again:
    blocked = spatial x min(1, (R + 1) / (R x T))   (the antenna; the 2-D worlds stay at the
spatial rate), T the steps of a block on average (the run's steps over its blocks, where its line
gives both); a block of one step is the spatial schedule's sweep.
This assumes the rows that consecutive tiles share are still in cache when the next tile takes them.
"""
import re

FIELDS = 96       # six fields read and written back
FLUX = 96         # a PML cell's six flux densities read and written back
LORENTZ = 168     # a one-pole Lorentz cell's state
PML = 10          # make_case.py's layer, on every side of the antenna and the wire world

SCHEDULE_LINE = re.compile(r"^Schedule: (.*)$", re.MULTILINE)


def schedule_of(stderr):
    """(steps per block, rows per tile, blocks) from the run's "Schedule: " line, each None where
    the line does not say it; all None for the spatial schedule, or without such a line."""
    line = SCHEDULE_LINE.search(stderr)
    if not line:
        return None, None, None
    # Loosely: "blocks of 8 steps" or "blocks of up to 8 steps", "tiles of 2 rows" or "tiles of
    # 3 to 5 rows" (the fewest taken), "; 38 blocks".
    depth = re.search(r"blocks of\D*?(\d+) steps", line.group(1))
    rows = re.search(r"tiles of (\d+)(?: to \d+)? rows", line.group(1))
    blocks = re.search(r"; (\d+) blocks", line.group(1))
    if not depth:
        return None, None, None
    return (int(depth.group(1)), int(rows.group(1)) if rows else None,
            int(blocks.group(1)) if blocks else None)


def mean_depth(depth, blocks, steps):
    """The steps a block takes on average: fewer than depth where blocks end early (at a
    snapshot, a checkpoint, a progress line, the last step)."""
    if not depth:
        return None
    return max(1.0, min(depth, steps / blocks)) if blocks else depth


def _inside(lo, hi, n):
    """Cells of [lo, hi) outside the PML of an axis of n cells."""
    return max(0, min(hi, n - PML) - max(lo, PML))


def cell_classes(n, vacuum):
    """{world: (plain cells, PML cells, Lorentz cells)} of make_case.py's case of antenna size n."""
    inner = max(n - 2 * PML, 0)
    lorentz = 0
    if not vacuum:
        lo, hi = n // 3, 2 * n // 3
        lorentz = _inside(n // 2, hi, n) * _inside(lo, hi, n) ** 2
    antenna_pml = n ** 3 - inner ** 3
    wire = (n + 8, n + 8)
    wire_pml = wire[0] * wire[1] - max(wire[0] - 2 * PML, 0) * max(wire[1] - 2 * PML, 0)
    layer = (n - 8, n + 24)
    layer_pml = layer[0] * layer[1] - layer[0] * max(layer[1] - 2 * PML, 0)
    return {"antenna": (n ** 3 - antenna_pml - lorentz, antenna_pml, lorentz),
            "wire": (wire[0] * wire[1] - wire_pml, wire_pml, 0),
            "layer": (layer[0] * layer[1] - layer_pml, layer_pml, 0)}


def _bytes(plain, pml, lorentz):
    return plain * FIELDS + pml * (FIELDS + FLUX) + lorentz * (FIELDS + LORENTZ)


def per_update(n, vacuum, depth=None, rows=None):
    """Estimated bytes per cell update over the three worlds: the spatial schedule's without a
    depth, the blocked schedule's with depth steps per block (on average) over tiles of rows rows."""
    classes = cell_classes(n, vacuum)
    cells = sum(sum(c) for c in classes.values())
    antenna = _bytes(*classes["antenna"])
    planes = _bytes(*classes["wire"]) + _bytes(*classes["layer"])
    if depth:
        r = rows or 1
        antenna = antenna * min(1.0, (r + 1) / (r * depth))
    return (antenna + planes) / cells
