#!/usr/bin/python3
"""Times complete runs of tavrel on generated cases and prints cell updates per second.

    /usr/bin/python3 bench/run.py --binary build/tavrel --n 100 --steps 300 [--threads 1,2,4,8]

For each N it writes two cases (the same worlds with 0 and with STEPS source samples), runs both
under /usr/bin/time -v and reports: construction seconds (the 0-step run), time-loop seconds (the
difference), MC/s = cells of all three worlds x steps / loop seconds, and peak memory per cell.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


def world_cells(n):
    pml = 10
    ia = n - 2 * pml
    layer = (ia + 12) * (ia + 2 * pml + 24)
    wire = (ia + 2 * pml + 8) ** 2
    return layer + wire + n ** 3


def timed_run(binary, case, workdir, threads, plain):
    env = dict(os.environ)
    if plain:
        env["TAVREL_PLAIN_SWEEPS"] = "1"
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    start = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-v", binary, case], cwd=workdir, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit("tavrel failed on %s:\n%s%s" % (case, proc.stdout[-2000:], proc.stderr[-2000:]))
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", proc.stderr).group(1))
    return seconds, peak_kb


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/tavrel")
    parser.add_argument("--n", default="100", help="comma-separated antenna sizes")
    parser.add_argument("--steps", type=int, default=300)
    parser.add_argument("--threads", default="", help="comma-separated thread counts")
    parser.add_argument("--vacuum", action="store_true")
    parser.add_argument("--plain", action="store_true", help="the reference one-by-one sweeps")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    threads = [int(t) for t in args.threads.split(",") if t] or [0]

    print("| N | threads | cells | steps | construction s | loop s | MC/s | peak MB | B/cell |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for n in [int(v) for v in args.n.split(",")]:
        with tempfile.TemporaryDirectory(prefix="tavrel-bench-") as work:
            cases = {}
            for steps in (0, args.steps):
                cases[steps] = os.path.join(work, "case%d.mat" % steps)
                extra = ["--vacuum"] if args.vacuum else []
                subprocess.run([PYTHON, os.path.join(HERE, "make_case.py"), str(n), str(steps),
                                cases[steps]] + extra, check=True)
            cells = world_cells(n)
            for t in threads:
                t0, _ = timed_run(binary, cases[0], work, t, args.plain)
                t1, peak_kb = timed_run(binary, cases[args.steps], work, t, args.plain)
                loop = max(t1 - t0, 1e-9)
                mcs = cells * args.steps / loop / 1e6
                print("| %d | %s | %d | %d | %.2f | %.2f | %.1f | %.0f | %.0f |" % (
                    n, t or "default", cells, args.steps, t0, loop, mcs, peak_kb / 1024,
                    peak_kb * 1024 / cells), flush=True)


if __name__ == "__main__":
    main()
