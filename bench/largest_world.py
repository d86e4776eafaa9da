#!/usr/bin/python3
"""Finds the largest N^3 antenna world that tavrel, Meep and openEMS each build and run within this
machine's memory, and prints the figures as Markdown on standard output (progress on standard
error).

    /usr/bin/python3 bench/largest_world.py [--binary build/tavrel] [--only tavrel,meep,openems]
        [--sizes 200,275,350] [--steps 20] [--memory-mb MB] [--threads 4] [--no-verify]
        [--engines basic,sse-compressed] [--peers-largest Meep=668,openEMS=612]

The workloads: for tavrel the coupled case of bench/make_case.py --compact (compact maps, a 10-cell
PML on every side, a dielectric and a Lorentz block, small 2-D worlds); for the peers their box
scripts in bench/peers with the same N and PML (Meep as one process; openEMS with each of the
engines named, the one that reaches the largest N kept: by default basic and sse-compressed, since
sse took what basic took and multithreaded what sse-compressed took, to the MB, at N = 100 to 200).

Method: each tool runs at three sizes (default N = 200, 275, 350) and STEPS steps under
/usr/bin/time; its peak resident size is fitted as peak = a + b * cells (least squares), where
cells are N^3 for the peers and the cells of all three worlds for tavrel. The largest N is the
largest whose fitted peak fits the memory figure (MemTotal by default): an extrapolation. tavrel
is then run at that N to verify it, or at the largest N whose fitted peak is within 85 % of the
memory available at that moment, if that is smaller (both said in the table). The peak per cell
falls as the PML's share of the cells falls, so a fit over small sizes overestimates the peak of a
large world (fitted over N = 100 to 200, tavrel's at N = 446 by 14 %; over 200 to 350, its at
N = 471 by 3 %): hence the default sizes.

No run starts whose predicted peak exceeds 85 % of MemAvailable at its start; the cases live in a
temporary folder that is deleted at the end. With --only tavrel, --peers-largest gives the peers'
largest N of an earlier run, for the ratio.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
PML = 10
SAFE_SHARE = 0.85  # of MemAvailable, the most any run may be predicted to take
PRIOR_BYTES_PER_CELL = 400  # the guess for a tool's first run, before any fit: far above all three
PRIOR_FIXED_MB = 300
MAX_WORLD_CELLS = 2**31 - 1  # tavrel's own limit on the cells of one world
RUN_LIMIT_S = 3600

TIMING = re.compile(r"Timing: worlds built in ([0-9.]+) s; (\d+) time steps of (\d+) cells in "
                    r"([0-9.]+) s")
ENGINES = ["basic", "sse", "sse-compressed", "multithreaded"]


def log(message):
    print("largest: " + message, file=sys.stderr, flush=True)


def meminfo_mb(field):
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    sys.exit("largest: no %s in /proc/meminfo" % field)


def tavrel_cells(n):
    """The cells of all three worlds of make_case.py's case with an N^3 antenna: the wire world
    (N + 8)^2 and the layer world (N - 8) x (N + 24) beside the antenna's N^3."""
    return n**3 + (n + 8) ** 2 + (n - 8) * (n + 24)


def cube_cells(n):
    return n**3


class Fit:
    """peak MB = fixed + slope * cells, by least squares over the measured (N, cells, peak MB)."""

    def __init__(self, points):
        self.sizes = [n for n, _, _ in points]
        cells = np.array([c for _, c, _ in points], dtype=float)
        peaks = np.array([p for _, _, p in points], dtype=float)
        self.slope, self.fixed = np.polyfit(cells, peaks, 1)
        self.worst = float(np.max(np.abs(self.fixed + self.slope * cells - peaks)))

    def peak(self, cells):
        return self.fixed + self.slope * cells

    def largest_n(self, cells_of, budget_mb, most_cells=None):
        """The largest N whose fitted peak is within BUDGET_MB (and whose N^3 is within
        MOST_CELLS), or None where the fit does not grow with the cells or not even the smallest
        world fits."""
        if self.slope <= 0:
            return None

        def fits(n):
            return (self.peak(cells_of(n)) <= budget_mb
                    and (most_cells is None or n**3 <= most_cells))
        n = max(2 * PML + 1, int((max(budget_mb - self.fixed, 0) / self.slope) ** (1 / 3)) - 5)
        while n > 2 * PML + 1 and not fits(n):
            n -= 1
        if not fits(n):
            return None
        while fits(n + 1):
            n += 1
        return n


def timed(command, peak_file, env=None, cwd=None):
    """Runs COMMAND under /usr/bin/time; returns (ok, peak MB, seconds, standard error)."""
    start = time.perf_counter()
    try:
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file] + command, env=env,
                              cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        return False, 0.0, RUN_LIMIT_S, "over %d s" % RUN_LIMIT_S
    seconds = time.perf_counter() - start
    with open(peak_file) as f:
        kb = [int(v) for v in f.read().split() if v.isdigit()]
    peak_mb = (kb[-1] if kb else 0) / 1024
    return proc.returncode == 0, peak_mb, seconds, proc.stdout + proc.stderr


def safe_to_run(predicted_mb):
    available = meminfo_mb("MemAvailable")
    if predicted_mb > SAFE_SHARE * available:
        log("not run: predicted peak %.0f MB is over %.0f %% of MemAvailable (%.0f MB)"
            % (predicted_mb, 100 * SAFE_SHARE, available))
        return False
    return True


def predicted(points, cells):
    if len(points) >= 2:
        return Fit(points).peak(cells)
    if points:
        # One size measured: its bytes per cell, with a margin (they fall as N grows).
        _, cells1, peak1 = points[0]
        return 1.2 * peak1 * cells / cells1
    return PRIOR_FIXED_MB + PRIOR_BYTES_PER_CELL * cells / 2**20


class Tavrel:
    name = "tavrel"
    cells_of = staticmethod(tavrel_cells)
    most_cells = MAX_WORLD_CELLS

    def __init__(self, binary, steps, threads, work):
        self.binary, self.steps, self.threads, self.work = binary, steps, threads, work
        self.verified = None

    def variants(self):
        return [""]

    def run(self, n, variant):
        """Writes the case, runs it; returns (ok, peak MB, note)."""
        case = os.path.join(self.work, "case.mat")
        ok, write_mb, write_s, out = timed(
            [PYTHON, os.path.join(HERE, "make_case.py"), str(n), str(self.steps), case,
             "--compact"], os.path.join(self.work, "write.peak"))
        if not ok:
            log("make_case.py failed at N = %d:\n%s" % (n, out[-2000:]))
            return False, 0.0, "case not written"
        env = dict(os.environ, OMP_NUM_THREADS=str(self.threads))
        ok, peak_mb, seconds, out = timed([self.binary, case], os.path.join(self.work, "run.peak"),
                                          env=env, cwd=self.work)
        os.remove(case)
        for name in ("layer.out", "wire.out", "antenna.out"):
            if os.path.exists(os.path.join(self.work, name)):
                os.remove(os.path.join(self.work, name))
        timing = TIMING.search(out)
        if not ok or not timing:
            log("tavrel failed at N = %d:\n%s" % (n, out[-2000:]))
            return False, peak_mb, "failed"
        cells = int(timing.group(3))
        if cells != tavrel_cells(n):
            sys.exit("largest: tavrel counts %d cells at N = %d, not %d"
                     % (cells, n, tavrel_cells(n)))
        note = "case written in %.1f s (peak %.0f MB); built in %s s, %s steps in %s s" % (
            write_s, write_mb, timing.group(1), timing.group(2), timing.group(4))
        return True, peak_mb, note


class Peer:
    """A peer's box script in bench/peers, run as one process at N cells a side."""
    cells_of = staticmethod(cube_cells)
    most_cells = None

    def __init__(self, steps, work, engines=None):
        self.steps, self.work, self.engines = steps, work, engines

    def run(self, n, variant):
        ok, peak_mb, seconds, out = timed(
            [PYTHON, os.path.join(HERE, "peers", self.script), "--n", str(n), "--steps",
             str(self.steps), "--pml", str(PML)] + self.options(variant),
            os.path.join(self.work, "peer.peak"), cwd=self.work)
        if not ok:
            log("%s (%s) failed at N = %d:\n%s" % (self.name, variant, n, out[-2000:]))
            return False, peak_mb, "failed"
        return True, peak_mb, "%.0f s in all" % seconds


class Meep(Peer):
    name = "Meep"
    script = "meep_box.py"

    @staticmethod
    def installed():
        return subprocess.run([PYTHON, "-c", "import meep"], capture_output=True).returncode == 0

    def variants(self):
        return ["one process"]

    def options(self, variant):
        return ["--warmup", "1"]


class OpenEMS(Peer):
    name = "openEMS"
    script = "openems_box.py"

    @staticmethod
    def installed():
        have_program = subprocess.run(["sh", "-c", "command -v openEMS"],
                                      capture_output=True).returncode == 0
        return have_program and subprocess.run([PYTHON, "-c", "import CSXCAD"],
                                               capture_output=True).returncode == 0

    def variants(self):
        return self.engines

    def options(self, engine):
        return ["--threads", "1", "--engine", engine]


def measure(tool, sizes, rows):
    """Runs every variant of TOOL at every size; returns {variant: [(N, cells, peak MB)]}."""
    points = {}
    for variant in tool.variants():
        points[variant] = []
        for n in sizes:
            cells = tool.cells_of(n)
            label = tool.name + (" (%s)" % variant if variant else "")
            if not safe_to_run(predicted(points[variant], cells)):
                rows.append((label, n, cells, None, "not run: too large for the memory available"))
                continue
            log("%s N = %d" % (label, n))
            ok, peak_mb, note = tool.run(n, variant)
            rows.append((label, n, cells, peak_mb if ok else None, note))
            if ok:
                points[variant].append((n, cells, peak_mb))
    return points


def verify(tool, variant, fit, largest, n, rows):
    """Runs TOOL at N (its LARGEST, or less where the memory available is short); returns the
    words for the table."""
    log("%s: verifying at N = %d (largest %d)" % (tool.name, n, largest))
    ok, peak_mb, note = tool.run(n, variant)
    rows.append((tool.name, n, tool.cells_of(n), peak_mb if ok else None, note))
    where = "at that N" if n == largest else (
        "at N = %d, the largest within %.0f %% of MemAvailable" % (n, 100 * SAFE_SHARE))
    if not ok:
        return "; the run %s failed (%s)" % (where, note)
    return "; run %s: peak %.0f MB measured, %.0f predicted" % (where, peak_mb,
                                                               fit.peak(tool.cells_of(n)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/tavrel")
    parser.add_argument("--only", default="tavrel,meep,openems",
                        help="comma-separated: tavrel, meep, openems")
    parser.add_argument("--sizes", default="200,275,350", help="the N of the fit, comma-separated")
    parser.add_argument("--steps", type=int, default=20)
    parser.add_argument("--memory-mb", type=float, default=0,
                        help="the memory a world must fit in (default: MemTotal)")
    parser.add_argument("--threads", type=int, default=4, help="tavrel's OMP_NUM_THREADS")
    parser.add_argument("--no-verify", action="store_true",
                        help="skip tavrel's run at its largest N")
    parser.add_argument("--engines", default="basic,sse-compressed",
                        help="openEMS's engines to try, comma-separated")
    parser.add_argument("--peers-largest", default="", metavar="NAME=N,...",
                        help="the peers' largest N from an earlier run (with --only tavrel)")
    args = parser.parse_args()
    only = {t.strip().lower() for t in args.only.split(",") if t.strip()}
    if not only <= {"tavrel", "meep", "openems"}:
        parser.error("--only takes tavrel, meep and openems")
    engines = [e for e in args.engines.split(",") if e]
    if not engines or not set(engines) <= set(ENGINES):
        parser.error("--engines takes %s" % ", ".join(ENGINES))
    sizes = sorted({int(v) for v in args.sizes.split(",")})
    if len(sizes) < 2 or sizes[0] <= 2 * PML:
        parser.error("--sizes needs at least two N above %d" % (2 * PML))
    budget_mb = args.memory_mb or meminfo_mb("MemTotal")
    budget_name = "--memory-mb" if args.memory_mb else "MemTotal"
    earlier = {}
    for item in filter(None, args.peers_largest.split(",")):
        name, _, n = item.partition("=")
        earlier[name.strip()] = int(n)

    rows, results = [], []  # results: (tool, fit, largest N, cells, how)
    with tempfile.TemporaryDirectory(prefix="tavrel-largest-") as work:
        tools = []
        if "tavrel" in only:
            binary = os.path.abspath(args.binary)
            if not os.access(binary, os.X_OK):
                sys.exit("largest: no tavrel program at %s" % binary)
            tools.append(Tavrel(binary, args.steps, args.threads, work))
        if "meep" in only:
            if Meep.installed():
                tools.append(Meep(args.steps, work))
            else:
                log("Meep's Python module is not installed; skipping Meep (bench/peers/setup.sh)")
        if "openems" in only:
            if OpenEMS.installed():
                tools.append(OpenEMS(args.steps, work, engines))
            else:
                log("openEMS or CSXCAD's Python module is not installed; skipping openEMS")

        print("Memory: %s %.0f MB is the figure a world must fit in; MemAvailable %.0f MB at the "
              "start; no run starts whose predicted peak exceeds %.0f %% of MemAvailable. %d steps "
              "a run; tavrel on %d threads.\n"
              % (budget_name, budget_mb, meminfo_mb("MemAvailable"), 100 * SAFE_SHARE, args.steps,
                 args.threads))
        for tool in tools:
            best = None
            for variant, points in measure(tool, sizes, rows).items():
                if len(points) < 2:
                    log("%s %s: fewer than two sizes ran; no fit" % (tool.name, variant))
                    continue
                fit = Fit(points)
                n = fit.largest_n(tool.cells_of, budget_mb, tool.most_cells)
                if n is None:
                    log("%s %s: the fit (%.1f B/cell, %.0f MB) finds no size that fits"
                        % (tool.name, variant, fit.slope * 2**20, fit.fixed))
                    continue
                if best is None or n > best[2]:
                    best = (variant, fit, n)
            if best is None:
                continue
            variant, fit, n = best
            label = tool.name + (" (%s)" % variant if variant else "")
            how = "extrapolated from N = %s (worst misfit %.0f MB)" % (
                ", ".join(map(str, fit.sizes)), fit.worst)
            if tool.most_cells is not None and n**3 >= tool.most_cells:
                how += "; capped by the program's limit of 2^31 - 1 cells a world"
            if isinstance(tool, Tavrel) and not args.no_verify:
                safe_n = fit.largest_n(tool.cells_of, SAFE_SHARE * meminfo_mb("MemAvailable"),
                                       tool.most_cells)
                if safe_n is None:
                    how += "; not run: no size fits within %.0f %% of MemAvailable" % (
                        100 * SAFE_SHARE)
                else:
                    how += verify(tool, variant, fit, n, min(n, safe_n), rows)
            results.append((label, fit, n, n**3, how))

    print("| tool | N | cells | peak MB | B/cell | notes |")
    print("| --- | ---: | ---: | ---: | ---: | --- |")
    for label, n, cells, peak_mb, note in rows:
        if peak_mb is None:
            print("| %s | %d | %d | - | - | %s |" % (label, n, cells, note))
        else:
            print("| %s | %d | %d | %.0f | %.0f | %s |" % (label, n, cells, peak_mb,
                                                          peak_mb * 2**20 / cells, note))
    print()

    peers = {label.split(" ")[0]: n**3 for label, _, n, _, _ in results if label != "tavrel"}
    for name, n in earlier.items():
        peers.setdefault(name, n**3)
    best_peer = max(peers.items(), key=lambda kv: kv[1]) if peers else None
    print("Largest N^3 antenna world within %s = %.0f MB (cells: the antenna's N^3; the fit's "
          "slope is over the cells the tool counts, all three worlds for tavrel):\n"
          % (budget_name, budget_mb))
    print("| tool | B/cell slope | fixed MB | largest N | cells | ratio to the best peer "
          "| figure |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | --- |")
    for label, fit, n, cells, how in results:
        ratio = "%.2fx (%s)" % (cells / best_peer[1], best_peer[0]) if best_peer else "-"
        print("| %s | %.1f | %.0f | %d | %d | %s | %s |" % (
            label, fit.slope * 2**20, fit.fixed, n, cells, ratio, how))
    for name, n in earlier.items():
        print("| %s | | | %d | %d | %s | from an earlier run (--peers-largest) |" % (
            name, n, n**3, "%.2fx (%s)" % (n**3 / best_peer[1], best_peer[0])))


if __name__ == "__main__":
    main()
