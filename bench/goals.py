#!/usr/bin/python3
"""Prints the goal ratios of one benchmark run as a Markdown table, from the tables that
bench/run-all.sh collected in that run (bench/run.py's, bench/peers/run.sh's,
bench/reference/run.sh's and bench/ranks.py's).

    /usr/bin/python3 bench/goals.py --n 200,400 --all 15 --coupled C.md --vacuum V.md --peers P.md
        --reference R.md [--peers-n 200] [--ranks K.md] [--ceilings]

The goals, each a ratio within the one run, at each N of --n (the peers' rows at each N of
--peers-n, default the same):
  - the coupled case at least 1.5x the best peer's vacuum box at 1, 8 and all cores, and faster
    at all cores than at 8;
  - the vacuum box at least 2x the best peer at 1 core and at all cores;
  - the vacuum box at least 70 % of the reference fused loop at 8 threads (the loop built for the
    machine's processor, as tavrel is, when the table has it);
  - every MPI layout P x T = all cores within 10 % of the loop time of threads alone (1 x all);
and where bench/run.py's tables have both schedules (--schedule both):
  - at all cores, the blocked schedule at least 2x the spatial one, on the vacuum box and on the
    coupled case;
  - at all cores, the blocked vacuum box at least 3x the best peer;
  - at 8 and all cores, the blocked schedule above the spatial schedule's bandwidth ceiling: the
    triad bandwidth at that thread count divided by the spatial schedule's bytes per update;
  - at 1 core, the blocked schedule no slower than the spatial one (ratio at least 1.00).
The goals above the schedules' take the runs the engine chose the schedule of (the "blocked" rows,
or the only rows of a table without a schedule column). A figure missing from the tables (a peer
not installed, a run that failed) leaves its row with "-" and the verdict "no figure".

--ceilings prints, instead of the goals, the bandwidth ceiling of the spatial schedule beside the
MC/s of both schedules, per case, N and thread count.
"""
import argparse


def rows(path):
    """The body rows of the Markdown tables in a file, each a list of its cells."""
    if not path:
        return []
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    out = []
    for line in lines:
        line = line.strip()
        if not line.startswith("|") or set(line) <= set("|-: "):
            continue
        out.append([c.strip() for c in line.strip("|").split("|")])
    return out


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def tavrel_runs(path):
    """(N, threads, schedule) -> (MC/s, bytes per update or None) of bench/run.py's table; the
    schedule is "spatial", "blocked" or, in a table without that column, "default"."""
    result = {}
    for r in rows(path):
        if len(r) >= 9 and number(r[0]) is not None and number(r[1]) is not None \
                and number(r[6]):
            schedule = r[9] if len(r) >= 13 else "default"
            bytes_per_update = number(r[12]) if len(r) >= 13 else None
            result[(int(r[0]), int(r[1]), schedule)] = (float(r[6]), bytes_per_update)
    return result


def tavrel_mcs(runs, n, schedule=None):
    """threads -> MC/s at antenna size n, of one schedule; without one, of the engine's choice."""
    result = {}
    for (size, t, s), (mcs, _) in runs.items():
        if size != n:
            continue
        if s == schedule or (schedule is None and s in ("blocked", "default")):
            result[t] = mcs
    return result


def spatial_bytes(runs, n):
    """The spatial schedule's bytes per update at antenna size n (the same at every thread count)."""
    for (size, _, s), (_, b) in runs.items():
        if size == n and s == "spatial" and b:
            return b
    return None


def triad(path):
    """threads -> the best triad bandwidth in GB/s of bench/reference/run.sh's tables."""
    result = {}
    for r in rows(path):
        if len(r) >= 6 and r[0].startswith("triad") and number(r[2]) is not None and number(r[5]):
            t = int(r[2])
            result[t] = max(result.get(t, 0.0), float(r[5]))
    return result


def best_peer(path, n):
    """threads -> (MC/s, name) of the fastest peer at each thread or process count."""
    result = {}
    for r in rows(path):
        if len(r) >= 5 and r[1] == str(n) and number(r[2]) is not None and number(r[4]):
            t, mcs = int(r[2]), float(r[4])
            if t not in result or mcs > result[t][0]:
                result[t] = (mcs, r[0])
    return result


def reference_fused(path, n):
    """threads -> MC/s of the fused reference loop, the native build's when there is one."""
    plain, native = {}, {}
    for r in rows(path):
        if len(r) >= 4 and r[1] == str(n) and number(r[2]) is not None and number(r[3]):
            if r[0] == "fused":
                plain[int(r[2])] = float(r[3])
            elif r[0] == "fused, -march=native":
                native[int(r[2])] = float(r[3])
    return (native, "native fused loop") if native else (plain, "fused loop")


def layouts(path):
    """(ranks, threads) -> loop seconds of bench/ranks.py's table."""
    result = {}
    for r in rows(path):
        if len(r) >= 2 and " x " in r[0] and number(r[1]) is not None:
            p, t = (int(v) for v in r[0].split(" x "))
            result[(p, t)] = float(r[1])
    return result


def threads(t):
    return "1 thread" if t == 1 else "%d threads" % t


def shown(value):
    return "%.1f" % value if value is not None else "-"


def sizes(text):
    return [int(v) for v in text.split(",") if v]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=sizes, default=[200], help="comma-separated antenna sizes")
    parser.add_argument("--peers-n", type=sizes, default=None,
                        help="the sizes the peers ran at (default: those of --n)")
    parser.add_argument("--all", type=int, required=True, help="the machine's core count")
    parser.add_argument("--coupled", required=True)
    parser.add_argument("--vacuum", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--ranks", default="")
    parser.add_argument("--ceilings", action="store_true",
                        help="the spatial schedule's bandwidth ceilings instead of the goals")
    args = parser.parse_args()
    peer_sizes = args.n if args.peers_n is None else args.peers_n
    cases = {"coupled case": tavrel_runs(args.coupled), "vacuum box": tavrel_runs(args.vacuum)}
    bandwidth = triad(args.reference)
    every = sorted({1, 8, args.all})

    def ceiling(case, n, t):
        """(MC/s, triad GB/s, bytes per update) of the spatial schedule's ceiling, or None."""
        b = spatial_bytes(cases[case], n)
        if not b or t not in bandwidth:
            return None
        return bandwidth[t] * 1e3 / b, bandwidth[t], b

    if args.ceilings:
        # The triad's GB/s count 24 B per element; the line filled before each store moves 8 more,
        # so the machine moves 4/3 of that figure: the last columns say what that ceiling is.
        print("| case | N | threads | triad GB/s | spatial B/update (estimated) | ceiling MC/s |"
              " spatial MC/s | blocked MC/s | spatial / ceiling | blocked / ceiling |"
              " ceiling MC/s, the triad's line fills counted |")
        print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
        for case, runs in cases.items():
            for n in args.n:
                spatial, blocked = tavrel_mcs(runs, n, "spatial"), tavrel_mcs(runs, n, "blocked")
                for t in every:
                    c = ceiling(case, n, t)
                    if c is None:
                        print("| %s | %d | %d | - | - | - | - | - | - | - | - |" % (case, n, t))
                        continue
                    a, b = spatial.get(t), blocked.get(t)
                    print("| %s | %d | %d | %.1f | %.0f | %.1f | %s | %s | %s | %s | %.1f |" % (
                        case, n, t, c[1], c[2], c[0], shown(a), shown(b),
                        "%.2fx" % (a / c[0]) if a is not None else "-",
                        "%.2fx" % (b / c[0]) if b is not None else "-", c[0] * 4 / 3))
        return

    print("| goal | figures | ratio | met |")
    print("| --- | --- | ---: | --- |")

    def ratio_row(goal, mine, theirs, theirs_name, at_least, percent=False):
        if mine is None or theirs is None:
            print("| %s | - | - | no figure |" % goal)
            return
        ratio = mine / theirs
        shown = "%.0f %%" % (100 * ratio) if percent else "%.2fx" % ratio
        print("| %s | %.1f against %s %.1f | %s | %s |" % (
            goal, mine, theirs_name, theirs, shown, "yes" if ratio >= at_least else "no"))

    for n in args.n:
        # With one size the rows read as they always have; with more, each names its size.
        at = "N = %d, " % n if len(args.n) > 1 else ""
        coupled = tavrel_mcs(cases["coupled case"], n)
        vacuum = tavrel_mcs(cases["vacuum box"], n)
        peers = best_peer(args.peers, n) if n in peer_sizes else None
        reference, loop_name = reference_fused(args.reference, n)

        def peer_at(t):
            return peers.get(t, (None, "best peer"))

        if peers is not None:
            for t in every:
                mcs, name = peer_at(t)
                ratio_row("coupled case, %s%s: 1.5x the best peer's vacuum box" % (at, threads(t)),
                          coupled.get(t), mcs, name, 1.5)
        if args.all != 8:
            goal = "coupled case, %sfaster at %d threads than at 8" % (at, args.all)
            if args.all in coupled and 8 in coupled:
                faster = coupled[args.all] > coupled[8]
                print("| %s | %.1f against %.1f | %.2fx | %s |" % (
                    goal, coupled[args.all], coupled[8], coupled[args.all] / coupled[8],
                    "yes" if faster else "no"))
            else:
                print("| %s | - | - | no figure |" % goal)
        if peers is not None:
            for t in sorted({1, args.all}):
                mcs, name = peer_at(t)
                ratio_row("vacuum box, %s%s: 2x the best peer" % (at, threads(t)), vacuum.get(t),
                          mcs, name, 2.0)
        ratio_row("vacuum box, %s8 threads: 70 %% of the reference %s" % (at, loop_name),
                  vacuum.get(8), reference.get(8), "reference", 0.70, percent=True)

        if not any(s == "spatial" for (size, _, s) in cases["vacuum box"] if size == n) and \
                not any(s == "spatial" for (size, _, s) in cases["coupled case"] if size == n):
            continue  # tables of one schedule: no schedule goals
        for case, runs in cases.items():
            spatial, blocked = tavrel_mcs(runs, n, "spatial"), tavrel_mcs(runs, n, "blocked")
            ratio_row("%s, N = %d, %s: blocked 2x the spatial schedule" % (
                case, n, threads(args.all)), blocked.get(args.all), spatial.get(args.all),
                "spatial", 2.0)
            if case == "vacuum box" and peers is not None:
                mcs, name = peer_at(args.all)
                ratio_row("vacuum box, N = %d, %s: blocked 3x the best peer" % (
                    n, threads(args.all)), blocked.get(args.all), mcs, name, 3.0)
            for t in sorted({8, args.all}):
                c = ceiling(case, n, t)
                goal = "%s, N = %d, %s: blocked above the spatial bandwidth ceiling" % (
                    case, n, threads(t))
                if c is None or t not in blocked:
                    print("| %s | - | - | no figure |" % goal)
                    continue
                ratio = blocked[t] / c[0]
                print("| %s | %.1f against %.1f (triad %.1f GB/s / %.0f B per update, estimated;"
                      " the spatial schedule %s) | %.2fx | %s |" % (
                          goal, blocked[t], c[0], c[1], c[2], shown(spatial.get(t)), ratio,
                          "yes" if ratio > 1.0 else "no"))
            ratio_row("%s, N = %d, 1 thread: blocked no slower than spatial" % (case, n),
                      blocked.get(1), spatial.get(1), "spatial", 1.0)

    runs = layouts(args.ranks)
    alone = runs.get((1, args.all))
    for (p, t), loop in sorted(runs.items()):
        if p == 1 or p * t != args.all:
            continue
        if not alone:
            print("| MPI %d x %d: within 10 %% of 1 x %d | - | - | no figure |" % (p, t, args.all))
            continue
        change = loop / alone - 1
        print("| MPI %d x %d: loop within 10 %% of 1 x %d | %.2f s against %.2f s | %+.0f %% | %s |"
              % (p, t, args.all, loop, alone, 100 * change, "yes" if change <= 0.10 else "no"))


if __name__ == "__main__":
    main()
