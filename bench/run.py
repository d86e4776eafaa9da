#!/usr/bin/python3
"""Times complete runs of tavrel on generated cases and prints cell updates per second.

    /usr/bin/python3 bench/run.py --binary build/tavrel --n 100 --steps 300 [--threads 1,2,4,8]
        [--snapshots EVERY] [--compact] [--schedule blocked|spatial|both]

For each N it writes one case, runs it under /usr/bin/time -v (REPEAT times per thread count, the
fastest time loop kept) and reports what the program's timing line on standard error says:
construction seconds, time-loop seconds and MC/s = cells of all three worlds x steps / loop
seconds; and the peak memory per cell from /usr/bin/time. --snapshots EVERY adds a request for
Ez of the antenna's middle plane z = N/2 every EVERY steps (written to snapshots.h5 in the run's
temporary folder). --compact writes the case's maps in the compact form (make_case.py --compact;
a 400^3 case needs it; the time loop is the same, the construction faster).

--schedule picks the antenna's schedule through TAVREL_TIME_BLOCKING: "spatial" runs with it 0
(the sweep of every step over the whole world), "blocked" with it unset (the engine chooses,
blocked where it pays), "both" each thread count both ways, spatial first. With it the table has
four more columns: the schedule asked for, the steps per block and the rows per tile of the run's
"Schedule: " line on standard error ("-" where the run stepped spatially, or the program printed
no such line) and the estimated bytes moved per cell update (bench/update_bytes.py). Without it
the variable is left as the environment has it and the table keeps its nine columns.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

import update_bytes

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


TIMING = re.compile(r"Timing: worlds built in ([0-9.]+) s; (\d+) time steps of (\d+) cells in "
                    r"([0-9.]+) s on (\d+) threads")


# TAVREL_TIME_BLOCKING of each schedule: None leaves the environment's own value.
SCHEDULES = {"default": None, "spatial": "0", "blocked": ""}


def timed_run(binary, case, workdir, threads, plain, objects=False, schedule="default"):
    """Returns (construction s, loop s, cells, peak KB, steps per block, rows per tile, blocks) of
    one run."""
    env = dict(os.environ)
    blocking = SCHEDULES[schedule]
    if blocking == "":
        env.pop("TAVREL_TIME_BLOCKING", None)
    elif blocking is not None:
        env["TAVREL_TIME_BLOCKING"] = blocking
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
    return (float(timing.group(1)), float(timing.group(4)), int(timing.group(3)), peak_kb,
            *update_bytes.schedule_of(proc.stderr))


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
    parser.add_argument("--compact", action="store_true", help="the maps in the compact form")
    parser.add_argument("--schedule", choices=["blocked", "spatial", "both"],
                        help="the antenna's schedule (default: as the environment leaves it)")
    args = parser.parse_args()
    schedules = {None: ["default"], "both": ["spatial", "blocked"]}.get(args.schedule,
                                                                        [args.schedule])
    binary = os.path.abspath(args.binary)
    threads = [int(t) for t in args.threads.split(",") if t] or [0]

    header = "| N | threads | cells | steps | construction s | loop s | MC/s | peak MB | B/cell |"
    rule = "| --- | --- | --- | --- | --- | --- | --- | --- | --- |"
    if args.schedule:
        header += " schedule | steps per block | rows per tile | B/update (estimated) |"
        rule += " --- | ---: | ---: | ---: |"
    print(header)
    print(rule)
    for n in [int(v) for v in args.n.split(",")]:
        with tempfile.TemporaryDirectory(prefix="tavrel-bench-") as work:
            case = os.path.join(work, "case.mat")
            extra = ["--vacuum"] if args.vacuum else []
            if args.compact:
                extra.append("--compact")
            if args.snapshots:
                extra += ["--snapshots", str(args.snapshots)]
            subprocess.run([PYTHON, os.path.join(HERE, "make_case.py"), str(n), str(args.steps),
                            case] + extra, check=True)
            for t in threads:
                for schedule in schedules:
                    runs = [timed_run(binary, case, work, t, args.plain, args.objects, schedule)
                            for _ in range(args.repeat)]
                    build, loop, cells, peak_kb, depth, rows, blocks = min(runs,
                                                                           key=lambda r: r[1])
                    mcs = cells * args.steps / max(loop, 1e-9) / 1e6
                    line = "| %d | %s | %d | %d | %.2f | %.2f | %.1f | %.0f | %.0f |" % (
                        n, t or "default", cells, args.steps, build, loop, mcs, peak_kb / 1024,
                        peak_kb * 1024 / cells)
                    if args.schedule:
                        line += " %s | %s | %s | %.0f |" % (
                            schedule, depth or "-", rows or "-",
                            update_bytes.per_update(
                                n, args.vacuum,
                                update_bytes.mean_depth(depth, blocks, args.steps), rows))
                    print(line, flush=True)


if __name__ == "__main__":
    main()
