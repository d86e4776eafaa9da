#!/usr/bin/python3
"""The cost of a checkpoint on the coupled case: its size, the seconds it adds to the time loop
(the loop's seconds with checkpoints less those without, in runs alternated pair by pair, shared
out among the checkpoints), those seconds as time steps of the same case, the seconds the loop
waits for one (its line on standard error: packing and writing, not the flush to the disk, which a
thread of its own waits for), and a resume from the last.

    /usr/bin/python3 bench/checkpoint_cost.py --binary build/tavrel [--n 200] [--steps 200]
        [--every 50] [--repeat 3] [--threads T]

Prints a Markdown table. The folder it works in (a temporary one) needs room for one checkpoint
of the case (about 66 bytes a cell of the three worlds).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(binary, case, folder, options, threads):
    env = dict(os.environ)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    done = subprocess.run([binary, *options, case], cwd=folder, env=env, capture_output=True,
                          text=True, check=True)
    timing = re.search(r"(\d+) time steps of (\d+) cells in ([\d.]+) s on (\d+) threads",
                       done.stderr)
    checkpoints = [float(s) for s in re.findall(r"Checkpoint after time step \d+ written to "
                                                 r"checkpoint\.h5 in ([\d.]+) s", done.stderr)]
    return (int(timing.group(1)), int(timing.group(2)), float(timing.group(3)),
            int(timing.group(4)), checkpoints)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--n", type=int, default=200)
    parser.add_argument("--steps", type=int, default=200)
    parser.add_argument("--every", type=int, default=50)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as folder:
        case = os.path.join(folder, "case.mat")
        subprocess.run([sys.executable, os.path.join(HERE, "make_case.py"), str(args.n),
                        str(args.steps), case, "--compact"], check=True,
                       stdout=subprocess.DEVNULL)
        step_seconds, added_seconds, checkpoint_seconds = [], [], []
        for _ in range(args.repeat):
            steps, cells, plain, threads, _ = run(binary, case, folder, [], args.threads)
            step_seconds.append(plain / steps)
            steps, cells, loop, threads, saved = run(
                binary, case, folder, ["--checkpoint-every", str(args.every)], args.threads)
            checkpoint_seconds.extend(saved)
            added_seconds.append((loop - plain) / len(saved))
        size = os.path.getsize(os.path.join(folder, "checkpoint.h5"))
        resume = subprocess.run(["/usr/bin/time", "-f", "%e %M", binary, "--resume", case],
                                cwd=folder, capture_output=True, text=True, check=True)
        resume_wall, resume_kb = resume.stderr.strip().splitlines()[-1].split()
    step = statistics.median(step_seconds)
    added = statistics.median(added_seconds)
    saved = statistics.median(checkpoint_seconds)
    print("| N | cells, all worlds | threads | checkpoint size | bytes per cell | a step (median) "
          "| seconds a checkpoint adds to the loop (median, min to max) | in time steps "
          "| the loop waits for one (median) | resume from the last, wall (build included) |")
    print("| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    print("| %d | %d | %d | %.1f MB | %.1f | %.1f ms | %.3f s (%.3f to %.3f) | %.1f | %.3f s "
          "| %s s |" % (args.n, cells, threads, size / 1e6, size / cells, step * 1e3, added,
                        min(added_seconds), max(added_seconds), added / step, saved,
                        resume_wall))


if __name__ == "__main__":
    main()
