#!/usr/bin/python3
"""The full chain: a plane wave in the layer world, a dielectric wire in the wire world and a
Lorentz sphere in the 3-D antenna world, all on a glass substrate.

    /usr/bin/python3 chain.py [--run-dir DIR] [--out-dir DIR]

The layer world carries a TE plane-wave pulse (Ey) down onto the substrate. The wire world takes
the layer's field through its TF/SF rectangle and adds a wire of epsr 6 lying on the substrate
(infinite along y). The antenna world takes the wire's field through its TF/SF box and adds a
Lorentz sphere beside the wire. Every world holds everything of the worlds before it (substrate,
wire), so that the field each receives is the one its own structure expects.

Writes chain.mat, runs tavrel in DIR (default: run/ beside this script) and draws chain.png:
the peak |Ey| over the run on a plane of probes in the wire world (y = 0) and in the antenna
world (the plane y = 0 through the sphere), with the TF/SF boundaries drawn in. Inside them the
total field, outside only what the wire (left) or the sphere (right) scatters. chain.json keeps
the peak levels inside and outside the antenna's box.
"""
import argparse
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The toolkit in a source tree (tools/) or installed (PREFIX/lib/tavrel/python).
for _tools in (os.path.join(HERE, "..", "..", "tools"),
               os.path.join(HERE, "..", "..", "..", "..", "lib", "tavrel", "python")):
    if os.path.isdir(os.path.join(_tools, "tavrel_tools")):
        sys.path.insert(0, _tools)
        break

import numpy as np  # noqa: E402

from tavrel_tools import (Case, Cylinder, Dielectric, Lorentz, ModulatedGaussian, Slab,  # noqa: E402
                          Sphere, read_output)
from tavrel_tools.running import run_case  # noqa: E402

DELTA = 10e-9
TWO_PI = 2 * math.pi
SUBSTRATE_TOP = -60e-9
WIRE = Cylinder(center=(-70e-9, 0, SUBSTRATE_TOP + 30e-9), radius=30e-9, axis="y")
SPHERE = Sphere(center=(50e-9, 0, SUBSTRATE_TOP + 50e-9), radius=50e-9)
SPHERE_MEDIUM = Lorentz(plasma=[TWO_PI * 500e12], resonance=[TWO_PI * 250e12],
                        damping=[TWO_PI * 30e12])


def make_case():
    case = Case(delta=DELTA, steps=1500, mode="TE",
                source=ModulatedGaussian(f0=300e12, bandwidth=300e12))
    case.layer.size(40, 240).pml(20)
    case.wire.size(80, 80).pml(10)
    case.antenna.size(50, 50, 50).pml(10)
    case.add(Slab(-1.0, SUBSTRATE_TOP), Dielectric(2.25))  # all three worlds
    case.add(WIRE, Dielectric(6.0), worlds=("wire", "antenna"))
    case.antenna.add(SPHERE, SPHERE_MEDIUM)
    # Planes of probes: every other cell of the wire's interior, every cell of the antenna's
    # plane through the sphere's centre (PML included, to show the scattered field outside).
    for k in range(10, 70, 2):
        for i in range(10, 70, 2):
            case.wire.probe(index=(i, 0, k))
    built = case.build()
    j = built.index_of("antenna", SPHERE.center)[1]
    for k in range(50):
        for i in range(50):
            case.antenna.probe(index=(i, j, k))
    # The same plane as field snapshots, every 25 steps, for a picture of the field itself.
    case.snapshot("antenna", "Ey", every=25, plane=("y", j), name="through_sphere")
    return case


def draw_snapshot(run_dir, path, centre):
    """The frame in which Ey at the sphere's centre (cell indices i, j, k) is largest: the pulse
    on the sphere, the sphere's and the wire's fields around it. Returns the frame's step."""
    from tavrel_tools.field_plots import frame
    from tavrel_tools.snapshots import read_snapshots
    series = read_snapshots(os.path.join(run_dir, "snapshots.h5"))["through_sphere"]
    i, _, k = (c - f for c, f in zip(centre, series.first))
    f = int(np.argmax(np.abs(series["Ey"][:, k, 0, i])))
    frame(series, "Ey", path, index=f)
    return int(series.steps[f])


def peak_map(out, component="Ey"):
    cells = np.array(out.probe_cells)
    peak = np.abs(np.asarray(out[component])).max(axis=0)
    xs, zs = np.unique(cells[:, 0]), np.unique(cells[:, 2])
    grid = np.full((len(zs), len(xs)), np.nan)
    grid[np.searchsorted(zs, cells[:, 2]), np.searchsorted(xs, cells[:, 0])] = peak
    return xs, zs, grid


def draw(wire, antenna, meta, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Circle, Rectangle
    fig, axes = plt.subplots(1, 2, figsize=(11, 5))
    a = meta["alignment"]
    boxes = {"wire": (a["wire"]["x0"] + a["wire"]["offX"], a["wire"]["x1"] + a["wire"]["offX"],
                      a["wire"]["z0"] + a["wire"]["offZ"], a["wire"]["z1"] + a["wire"]["offZ"]),
             "antenna": (a["antenna"]["x0"] + a["antenna"]["offX"],
                         a["antenna"]["x1"] + a["antenna"]["offX"],
                         a["antenna"]["z0"] + a["antenna"]["offZ"],
                         a["antenna"]["z1"] + a["antenna"]["offZ"])}
    for ax, (role, out) in zip(axes, (("wire", wire), ("antenna", antenna))):
        xs, zs, grid = peak_map(out)
        origin = meta["worlds"][role]["origin"]
        to_nm = lambda i, o: (i + 0.5 - o) * DELTA * 1e9  # noqa: E731
        extent = [to_nm(xs[0] - 0.5, origin[0]), to_nm(xs[-1] + 0.5, origin[0]),
                  to_nm(zs[0] - 0.5, origin[2]), to_nm(zs[-1] + 0.5, origin[2])]
        image = ax.imshow(20 * np.log10(np.maximum(grid, 1e-6)), origin="lower", extent=extent,
                          vmin=-50, vmax=6, cmap="inferno", aspect="equal")
        x0, x1, z0, z1 = boxes[role]
        ax.add_patch(Rectangle(((x0 - origin[0]) * DELTA * 1e9, (z0 - origin[2]) * DELTA * 1e9),
                               (x1 - x0) * DELTA * 1e9, (z1 - z0) * DELTA * 1e9, fill=False,
                               ec="c", ls="--", lw=1))
        ax.axhline(SUBSTRATE_TOP * 1e9, color="w", lw=0.6, ls=":")
        ax.add_patch(Circle((WIRE.center[0] * 1e9, WIRE.center[2] * 1e9), WIRE.radius * 1e9,
                            fill=False, ec="w", lw=0.8))
        if role == "antenna":
            ax.add_patch(Circle((SPHERE.center[0] * 1e9, SPHERE.center[2] * 1e9),
                                SPHERE.radius * 1e9, fill=False, ec="lime", lw=0.8))
        ax.set_xlabel("x (nm)")
        ax.set_ylabel("z (nm)")
        ax.set_title("%s world: peak |Ey| (dB re 1 V/m)" % role)
        fig.colorbar(image, ax=ax, shrink=0.8)
    fig.suptitle("Plane wave -> wire (epsr 6) -> Lorentz sphere, on glass; dashed: TF/SF boundary")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--run-dir", default=os.path.join(HERE, "run"))
    parser.add_argument("--out-dir", default=HERE, help="where the MAT-file and pictures go")
    args = parser.parse_args()
    mat = os.path.join(args.out_dir, "chain.mat")
    built = make_case().save(mat, compress=True)
    run_case(mat, args.run_dir)
    wire = read_output(os.path.join(args.run_dir, "wire.out"), mat)
    antenna = read_output(os.path.join(args.run_dir, "antenna.out"), mat)
    meta = wire.case.meta
    draw(wire, antenna, meta, os.path.join(args.out_dir, "chain.png"))
    step = draw_snapshot(args.run_dir, os.path.join(args.out_dir, "chain-snapshot.png"),
                         built.index_of("antenna", SPHERE.center))
    print("chain-snapshot.png: Ey on the plane through the sphere after step %s" % step)
    # Levels inside and outside the antenna's box: the sphere's scattered field outside.
    a = built.alignment["antenna"]
    cells = np.array(antenna.probe_cells)
    x, z = cells[:, 0], cells[:, 2]
    lo_x, hi_x = a["x0"] + a["offX"], a["x1"] + a["offX"]
    lo_z, hi_z = a["z0"] + a["offZ"], a["z1"] + a["offZ"]
    inside = (x > lo_x) & (x < hi_x) & (z > lo_z) & (z < hi_z)
    # Outside the box but not in the PML (10 cells).
    outside = ((x < lo_x) | (x > hi_x) | (z < lo_z) | (z > hi_z)) & (x >= 10) & (x < 40) & (
        z >= 10) & (z < 40)
    peak = np.abs(np.asarray(antenna["Ey"])).max(axis=0)
    figures = {"antenna_peak_inside_V_per_m": float(peak[inside].max()),
               "antenna_peak_outside_V_per_m": float(peak[outside].max()),
               "wire_peak_V_per_m": float(np.abs(np.asarray(wire["Ey"])).max())}
    with open(os.path.join(args.out_dir, "chain.json"), "w") as f:
        json.dump(figures, f, indent=1)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
