#!/usr/bin/python3
"""Times an MPI build of tavrel as P ranks x T threads against T*P threads in one process, on one
machine, and reports the plane exchange's cost and each rank's memory.

    /usr/bin/python3 bench/ranks.py --binary build-mpi/tavrel --case n200.mat --layouts 1x8,2x4,4x2
        [--repeat 2]

Layout PxT: P ranks (mpirun --bind-to none) of T threads each; 1xT runs the binary alone, without
mpirun. For each it reports the time loop from the timing line (the slowest rank's), the MC/s,
the exchange seconds (each rank's, waiting for its neighbours included; the table's column is
the largest) and bytes per rank per step from the "Ranks:" line, each rank's peak resident
memory (/usr/bin/time) and its resident memory in the time loop (the last of /proc samples every
0.2 s, taken once its cell objects are given back).
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile
import time

TIMING = re.compile(r"Timing: worlds built in ([0-9.]+) s; (\d+) time steps of (\d+) cells in "
                    r"([0-9.]+) s on (\d+) threads")
RANKS = re.compile(r"Ranks: (\d+); .*rank by rank: ([0-9. ]+); at most (\d+) bytes")


def rss_of_tavrels(seen):
    """Appends the resident KB of every running tavrel process to seen (pid -> samples)."""
    for status in glob.glob("/proc/[0-9]*/status"):
        try:
            with open(status) as f:
                text = f.read()
        except OSError:
            continue
        if "\nName:\ttavrel\n" not in "\n" + text:
            continue
        m = re.search(r"VmRSS:\s+(\d+) kB", text)
        if m:
            seen.setdefault(status.split("/")[2], []).append(int(m.group(1)))


def loop_rss(samples):
    """The median sample once the resident memory fell below 60 % of its peak: the time loop,
    after the cell objects were given back (the median, not the first: the fall takes a while)."""
    peak = max(samples)
    after = samples[samples.index(peak):]
    fallen = [i for i, v in enumerate(after) if v < 0.6 * peak]
    loop = sorted(after[fallen[0]:]) if fallen else [0]
    return loop[len(loop) // 2]


def run(binary, case, ranks, threads, workdir):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    timed = ["/usr/bin/time", "-f", "%M", "-o"]
    if ranks == 1:
        command = timed + [os.path.join(workdir, "peak.0"), binary, case]
    else:
        command = ["mpirun", "--oversubscribe", "--allow-run-as-root", "--bind-to", "none",
                   "-np", str(ranks), "-x", "OMP_NUM_THREADS", "sh", "-c",
                   " ".join(timed) + ' "%s.$OMPI_COMM_WORLD_RANK" "$0" "$1"'
                   % os.path.join(workdir, "peak"), binary, case]
    proc = subprocess.Popen(command, cwd=workdir, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    seen = {}
    while proc.poll() is None:
        rss_of_tavrels(seen)
        time.sleep(0.2)
    out, err = proc.communicate()
    if proc.returncode != 0:
        sys.exit("run failed:\n%s%s" % (out[-2000:], err[-2000:]))
    timing = TIMING.search(err)
    exchange = RANKS.search(err)
    peaks = [int(open(p).read().split()[-1]) for p in
             sorted(glob.glob(os.path.join(workdir, "peak.*")))]
    return {
        "build": float(timing.group(1)), "steps": int(timing.group(2)),
        "cells": int(timing.group(3)), "loop": float(timing.group(4)),
        "exchange": max(map(float, exchange.group(2).split())) if exchange else 0.0,
        "each": exchange.group(2) if exchange else "",
        "bytes": int(exchange.group(3)) if exchange else 0,
        "peak": max(peaks), "loop_rss": max((loop_rss(v) for v in seen.values()), default=0),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build-mpi/tavrel")
    parser.add_argument("--case", required=True)
    parser.add_argument("--layouts", default="1x8,2x4,4x2")
    parser.add_argument("--repeat", type=int, default=1, help="runs per layout, fastest kept")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    case = os.path.abspath(args.case)
    print("| ranks x threads | loop s | MC/s | exchange s (most of any rank) | exchange per step ms "
          "| bytes sent per rank per step | peak MB per rank | loop MB per rank | exchange s "
          "rank by rank |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |")
    for layout in args.layouts.split(","):
        ranks, threads = (int(v) for v in layout.split("x"))
        best = None
        for _ in range(args.repeat):
            with tempfile.TemporaryDirectory() as workdir:
                r = run(binary, case, ranks, threads, workdir)
            if best is None or r["loop"] < best["loop"]:
                best = r
        r = best
        print("| %d x %d | %.2f | %.1f | %.3f | %.3f | %d | %.0f | %.0f | %s |" % (
            ranks, threads, r["loop"], r["cells"] * r["steps"] / r["loop"] / 1e6, r["exchange"],
            1e3 * r["exchange"] / r["steps"], r["bytes"], r["peak"] / 1024, r["loop_rss"] / 1024,
            r["each"]),
            flush=True)


if __name__ == "__main__":
    main()
