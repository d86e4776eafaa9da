#!/usr/bin/python3
"""Peak and time-loop memory of one process, per cell of the three worlds.

    /usr/bin/python3 bench/memory.py --binary build/tavrel --n 200 [--steps 200] [--forms compact,element]
        [--cases vacuum,coupled] [--repeat 1]

For each N, case (the vacuum box or the coupled case of make_case.py) and form of the maps (compact,
or written element by element) it writes the case, runs tavrel on it and reports: the construction
seconds of the timing line; the peak resident size (ru_maxrss, from /usr/bin/time); the resident
size of the time loop (the median of /proc samples taken every 50 ms once the worlds are built);
each per cell of the three worlds; and the peak's ratio to the loop's.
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
TIMING = re.compile(r"Timing: worlds built in ([0-9.]+) s; (\d+) time steps of (\d+) cells")


def resident_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            m = re.search(r"VmRSS:\s+(\d+) kB", f.read())
        return int(m.group(1)) if m else None
    except OSError:
        return None


def measure(binary, case, workdir):
    """(construction s, cells, peak KB, loop KB) of one run."""
    peak_file = os.path.join(workdir, "peak")
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file, binary, case],
                            cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    start = time.monotonic()
    samples = []  # (seconds since start, KB) of the tavrel process under /usr/bin/time
    child = None
    while proc.poll() is None:
        if child is None:
            try:
                with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                    pids = f.read().split()
                child = int(pids[0]) if pids else None
            except OSError:
                pass
        if child is not None:
            kb = resident_kb(child)
            if kb:
                samples.append((time.monotonic() - start, kb))
        time.sleep(0.05)
    err = proc.stderr.read()
    if proc.returncode != 0:
        sys.exit("tavrel failed on %s:\n%s" % (case, err[-2000:]))
    timing = TIMING.search(err)
    build = float(timing.group(1))
    # Once the worlds are built, with a margin for the start of the process before the clock.
    loop = sorted(kb for t, kb in samples if t > build + 0.3) or [0]
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    return build, int(timing.group(3)), peak, loop[len(loop) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/tavrel")
    parser.add_argument("--n", default="200", help="comma-separated antenna sizes")
    parser.add_argument("--steps", type=int, default=200)
    parser.add_argument("--forms", default="compact,element")
    parser.add_argument("--cases", default="vacuum,coupled")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each, the least peak kept")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    print("| case | form | N | cells | construction s | peak MB | peak B/cell | loop MB | "
          "loop B/cell | peak / loop |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for n in [int(v) for v in args.n.split(",")]:
        for case_name in args.cases.split(","):
            for form in args.forms.split(","):
                with tempfile.TemporaryDirectory(prefix="tavrel-memory-") as work:
                    case = os.path.join(work, "case.mat")
                    extra = (["--vacuum"] if case_name == "vacuum" else []) + \
                            (["--compact"] if form == "compact" else [])
                    subprocess.run([PYTHON, os.path.join(HERE, "make_case.py"), str(n),
                                    str(args.steps), case] + extra, check=True)
                    runs = [measure(binary, case, work) for _ in range(args.repeat)]
                    build, cells, peak, loop = min(runs, key=lambda r: r[2])
                    print("| %s | %s | %d | %d | %.2f | %.0f | %.1f | %.0f | %.1f | %.2f |" % (
                        case_name, form, n, cells, build, peak / 1024, peak * 1024 / cells,
                        loop / 1024, loop * 1024 / cells, peak / max(loop, 1)), flush=True)


if __name__ == "__main__":
    main()
