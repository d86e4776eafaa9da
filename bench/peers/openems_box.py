#!/usr/bin/python3
"""Time stepping speed of openEMS on the peer workload.

An N x N x N vacuum grid of 1 mm cells (N mesh lines per axis, which openEMS counts as N^3 FDTD
cells), its outer 10 cells a PML on every side, driven by a soft z-directed E-field point source
at the centre with a Gaussian pulse of 10 GHz centre and 5 GHz bandwidth (20 cells per wavelength
at 15 GHz). The geometry is built with the CSXCAD Python module and written as an openEMS XML
file, which the packaged `openEMS` program then runs with the chosen engine and thread count and
field dumps disabled; the packaged Python module does not offer the engine choice. The seconds
are openEMS's own report of its time loop ("Time for K iterations ..."), which excludes building
the operator. Prints `MCPS <N^3 * K / s / 1e6> LOOP_SECONDS <s>` on standard output; openEMS's
own output goes to standard error.
"""
import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from CSXCAD import ContinuousStructure

ENGINES = ["basic", "sse", "sse-compressed", "multithreaded"]
LOOP_REPORT = re.compile(r"Time for (\d+) iterations with ([\d.eE+-]+) cells : ([\d.eE+-]+) sec")


def write_case(path, n, steps, pml):
    csx = ContinuousStructure()
    grid = csx.GetGrid()
    grid.SetDeltaUnit(1e-3)
    lines = np.arange(n, dtype=float) - n // 2  # line 0 is the centre
    for axis in "xyz":
        grid.SetLines(axis, lines)
    source = csx.AddExcitation("point", exc_type=0, exc_val=[0, 0, 1])
    source.AddBox([0, 0, 0], [0, 0, 1])
    structure_xml = path.with_suffix(".csx.xml")
    csx.Write2XML(str(structure_xml))
    structure = structure_xml.read_text().split("?>", 1)[1]

    boundaries = " ".join(f'{side}="PML_{pml}"'
                          for side in ("xmin", "xmax", "ymin", "ymax", "zmin", "zmax"))
    # A tiny end criterion, so that the energy check never ends the run before the last step.
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\n<openEMS>\n'
        f'<FDTD NumberOfTimesteps="{steps}" endCriteria="1e-30">\n'
        '<Excitation Type="0" f0="10e9" fc="5e9"/>\n'
        f"<BoundaryCond {boundaries}/>\n</FDTD>{structure}</openEMS>\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, required=True, help="cells per side, PML included")
    parser.add_argument("--steps", type=int, required=True, help="time steps to run")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads (used by the multithreaded engine only)")
    parser.add_argument("--engine", choices=ENGINES, default="multithreaded")
    parser.add_argument("--pml", type=int, default=10, help="PML thickness in cells")
    args = parser.parse_args()
    if args.n <= 2 * args.pml or args.steps < 1 or args.threads < 1:
        parser.error("need --n > 2 * --pml, --steps >= 1 and --threads >= 1")

    command = ["openEMS", "box.xml", f"--engine={args.engine}", "--disable-dumps"]
    if args.engine == "multithreaded":
        command.append(f"--numThreads={args.threads}")
    with tempfile.TemporaryDirectory(prefix="openems_box.") as scratch:
        case = Path(scratch) / "box.xml"
        write_case(case, args.n, args.steps, args.pml)
        run = subprocess.run(command, cwd=scratch, capture_output=True, text=True)
    sys.stderr.write(run.stdout + run.stderr)
    found = LOOP_REPORT.search(run.stdout)
    if run.returncode != 0 or not found:
        sys.exit(f"openems_box: openEMS exited with {run.returncode} without its loop timing")

    steps, cells, seconds = int(found[1]), float(found[2]), float(found[3])
    if cells != args.n**3 or steps != args.steps:
        print(f"openems_box: openEMS ran {steps} steps on {cells:.0f} cells", file=sys.stderr)
    mcps = args.n**3 * steps / seconds / 1e6
    print(f"MCPS {mcps:.2f} LOOP_SECONDS {seconds:.3f}")


if __name__ == "__main__":
    main()
