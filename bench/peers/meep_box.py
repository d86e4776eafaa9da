#!/usr/bin/python3
"""Time stepping speed of Meep on the peer workload.

An N x N x N vacuum box of 1 mm cells (resolution 1 in units of 1 mm), its outer 10 cells a PML,
driven by a z-directed point current at the centre with a Gaussian pulse of 10 GHz centre and
5 GHz width (30 cells per wavelength at the centre frequency). The structure and chunks are
built and a few warm-up steps run first (Meep connects its chunks and allocates fields on the
first step); then exactly --steps steps are timed by the wall clock between two barriers.
Prints `MCPS <N^3 * steps / s / 1e6> LOOP_SECONDS <s>` on standard output (rank 0 only);
everything Meep itself prints goes to standard error. Launch with `mpirun -np P` for P processes.
"""
import argparse
import os
import sys
import time

# Meep prints from C++ on descriptor 1 from import on; keep the real standard output for the
# result line and send descriptor 1 to standard error.
result_out = os.fdopen(os.dup(1), "w")
os.dup2(2, 1)

import meep as mp  # noqa: E402

CELL_MM = 1.0
C0 = 299792458.0
PULSE_HZ = 10e9
WIDTH_HZ = 5e9


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, required=True, help="cells per side, PML included")
    parser.add_argument("--steps", type=int, required=True, help="time steps to time")
    parser.add_argument("--warmup", type=int, default=10, help="untimed steps before timing")
    parser.add_argument("--pml", type=int, default=10, help="PML thickness in cells")
    args = parser.parse_args()
    if args.n <= 2 * args.pml or args.steps < 1 or args.warmup < 1:
        parser.error("need --n > 2 * --pml, --steps >= 1 and --warmup >= 1")

    mp.verbosity(0)
    # Meep's frequency unit is c / (1 mm) when lengths are in mm.
    freq = PULSE_HZ * CELL_MM * 1e-3 / C0
    width = WIDTH_HZ * CELL_MM * 1e-3 / C0
    sim = mp.Simulation(
        cell_size=mp.Vector3(args.n, args.n, args.n),
        resolution=1.0 / CELL_MM,
        boundary_layers=[mp.PML(args.pml)],
        sources=[mp.Source(mp.GaussianSource(freq, fwidth=width),
                           component=mp.Ez, center=mp.Vector3())],
    )
    sim.init_sim()
    dt = sim.fields.dt
    sim.run(until=args.warmup * dt)

    start_step = sim.fields.t
    mp.all_wait()
    t0 = time.perf_counter()
    sim.run(until=args.steps * dt)  # relative to the current time
    mp.all_wait()
    seconds = time.perf_counter() - t0
    steps = sim.fields.t - start_step

    if steps != args.steps:
        print(f"meep_box: ran {steps} steps instead of {args.steps}", file=sys.stderr)
    if mp.am_master():
        mcps = args.n**3 * steps / seconds / 1e6
        print(f"MCPS {mcps:.2f} LOOP_SECONDS {seconds:.3f}", file=result_out, flush=True)


if __name__ == "__main__":
    main()
