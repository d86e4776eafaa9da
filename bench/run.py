#!/usr/bin/python3
"""Times complete runs of tavrel on generated cases and prints cell updates per second.

    /usr/bin/python3 bench/run.py --binary build/tavrel --n 100 --steps 300 [--threads 1,2,4,8]
        [--snapshots EVERY]

For each N it writes one case, runs it under /usr/bin/time -v (REPEAT times per thread count, the
fastest time loop kept) and reports what the program's timing line on standard error says:
construction seconds, time-loop seconds and MC/s = cells of all three worlds x steps / loop
seconds; and the peak memory per cell from /usr/bin/time. --snapshots EVERY adds a request for
Ez of the antenna's middle plane z = N/2 every EVERY steps (written to snapshots.h5 in the run's
temporary folder).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


TIMING = re.compile(r"Timing: worlds built in ([0-9.]+) s; (\d+) time steps of (\d+) cells in "
                    r"([0-9.]+) s on (\d+) threads")


def timed_run(binary, case, workdir, threads, plain, objects=False):
    """Returns (construction s, loop s, cells, peak KB) of one run."""
    env = dict(os.environ)
    if plain:
        env["TAVREL_PLAIN_SWEEPS"] = "1"
    if objects:
        env["TAVREL_OBJECT_SWEEPS"] = "1"
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    proc = subprocess.run(["/usr/bin/time", "-v", binary, case], cwd=workdir, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        sys.exit("tavrel failed on %s:\n%s%s" % (case, proc.stdout[-2000:], proc.stderr[-2000:]))
    timing = TIMING.search(proc.stderr)
    if not timing:
        sys.exit("no timing line from %s:\n%s" % (binary, proc.stderr[-2000:]))
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", proc.stderr).group(1))
    return float(timing.group(1)), float(timing.group(4)), int(timing.group(3)), peak_kb


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/tavrel")
    parser.add_argument("--n", default="100", help="comma-separated antenna sizes")
    parser.add_argument("--steps", type=int, default=300)
    parser.add_argument("--threads", default="", help="comma-separated thread counts")
    parser.add_argument("--vacuum", action="store_true")
    parser.add_argument("--plain", action="store_true", help="the reference one-by-one sweeps")
    parser.add_argument("--objects", action="store_true",
                        help="the antenna stepped on its cell objects instead of the array plan")
    parser.add_argument("--repeat", type=int, default=1, help="runs per thread count, best kept")
    parser.add_argument("--snapshots", type=int, default=0, metavar="EVERY",
                        help="a snapshot of Ez on the plane z = N/2 every EVERY steps")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    threads = [int(t) for t in args.threads.split(",") if t] or [0]

    print("| N | threads | cells | steps | construction s | loop s | MC/s | peak MB | B/cell |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for n in [int(v) for v in args.n.split(",")]:
        with tempfile.TemporaryDirectory(prefix="tavrel-bench-") as work:
            case = os.path.join(work, "case.mat")
            extra = ["--vacuum"] if args.vacuum else []
            if args.snapshots:
                extra += ["--snapshots", str(args.snapshots)]
            subprocess.run([PYTHON, os.path.join(HERE, "make_case.py"), str(n), str(args.steps),
                            case] + extra, check=True)
            for t in threads:
                runs = [timed_run(binary, case, work, t, args.plain, args.objects) for _ in range(args.repeat)]
                build, loop, cells, peak_kb = min(runs, key=lambda r: r[1])
                mcs = cells * args.steps / max(loop, 1e-9) / 1e6
                print("| %d | %s | %d | %d | %.2f | %.2f | %.1f | %.0f | %.0f |" % (
                    n, t or "default", cells, args.steps, build, loop, mcs, peak_kb / 1024,
                    peak_kb * 1024 / cells), flush=True)


if __name__ == "__main__":
    main()
