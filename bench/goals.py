#!/usr/bin/python3
"""Prints the goal ratios of one benchmark run as a Markdown table, from the tables that
bench/run-all.sh collected in that run (bench/run.py's, bench/peers/run.sh's,
bench/reference/run.sh's and bench/ranks.py's).

    /usr/bin/python3 bench/goals.py --n 200 --all 15 --coupled C.md --vacuum V.md --peers P.md
        --reference R.md [--ranks K.md]

The goals, each a ratio within the one run:
  - the coupled case at least 1.5x the best peer's vacuum box at 1, 8 and all cores, and faster
    at all cores than at 8;
  - the vacuum box at least 2x the best peer at 1 core and at all cores;
  - the vacuum box at least 70 % of the reference fused loop at 8 threads (the loop built for the
    machine's processor, as tavrel is, when the table has it);
  - every MPI layout P x T = all cores within 10 % of the loop time of threads alone (1 x all).
A figure missing from the tables (a peer not installed, a run that failed) leaves its row with
"-" and the verdict "no figure".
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


def tavrel_mcs(path, n):
    """threads -> MC/s of bench/run.py's table, for antenna size n."""
    result = {}
    for r in rows(path):
        if len(r) >= 7 and r[0] == str(n) and number(r[1]) is not None and number(r[6]):
            result[int(r[1])] = float(r[6])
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=200)
    parser.add_argument("--all", type=int, required=True, help="the machine's core count")
    parser.add_argument("--coupled", required=True)
    parser.add_argument("--vacuum", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--ranks", default="")
    args = parser.parse_args()
    coupled = tavrel_mcs(args.coupled, args.n)
    vacuum = tavrel_mcs(args.vacuum, args.n)
    peers = best_peer(args.peers, args.n)
    reference, loop_name = reference_fused(args.reference, args.n)
    every = sorted({1, 8, args.all})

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

    def peer_at(t):
        return peers.get(t, (None, "best peer"))

    for t in every:
        mcs, name = peer_at(t)
        ratio_row("coupled case, %s: 1.5x the best peer's vacuum box" % threads(t),
                  coupled.get(t), mcs, name, 1.5)
    if args.all != 8:
        goal = "coupled case faster at %d threads than at 8" % args.all
        if args.all in coupled and 8 in coupled:
            faster = coupled[args.all] > coupled[8]
            print("| %s | %.1f against %.1f | %.2fx | %s |" % (
                goal, coupled[args.all], coupled[8], coupled[args.all] / coupled[8],
                "yes" if faster else "no"))
        else:
            print("| %s | - | - | no figure |" % goal)
    for t in sorted({1, args.all}):
        mcs, name = peer_at(t)
        ratio_row("vacuum box, %s: 2x the best peer" % threads(t), vacuum.get(t), mcs, name, 2.0)
    ratio_row("vacuum box, 8 threads: 70 %% of the reference %s" % loop_name, vacuum.get(8),
              reference.get(8), "reference", 0.70, percent=True)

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
