#!/usr/bin/python3
"""The cost of spectra on the coupled case: the step time with and without the DFT of a plane
(N x N cells, Ex Ey Ez, 20 frequencies) and a flux plane (40 frequencies), in runs alternated pair
by pair, at each thread count; and the memory the run states for them.

    /usr/bin/python3 bench/spectra_cost.py --binary build/tavrel [--n 200] [--steps 100]
        [--repeat 3] [--threads 1,8,0]

Thread count 0 stands for every core. Prints a Markdown table: the median step time of each, the
added share (a difference of two noisy times), the share of the loop that the run itself measured
in its spectra (its line at the end: the time spent taking the steps into the sums, which holds on
a noisy machine), and the spectra's megabytes from the run's Memory line.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(binary, case, folder, threads):
    env = dict(os.environ)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    done = subprocess.run([binary, case], cwd=folder, env=env, capture_output=True, text=True,
                          check=True)
    timing = re.search(r"(\d+) time steps of (\d+) cells in ([\d.]+) s on (\d+) threads",
                       done.stderr)
    spectra = re.search(r"spectra ([\d,]+)", done.stderr)
    took = re.search(r"took ([\d.]+) s of the time loop", done.stderr)
    loop = float(timing.group(3))
    return (loop / int(timing.group(1)), int(timing.group(4)),
            int(spectra.group(1).replace(",", "")) if spectra else 0,
            float(took.group(1)) / loop if took else 0.0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--n", type=int, default=200)
    parser.add_argument("--steps", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", default="1,8,0")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as folder:
        cases = {}
        for name, extra in (("plain", []), ("spectra", ["--spectra"])):
            cases[name] = os.path.join(folder, name + ".mat")
            subprocess.run([sys.executable, os.path.join(HERE, "make_case.py"), str(args.n),
                            str(args.steps), cases[name], "--compact", *extra], check=True,
                           stdout=subprocess.DEVNULL)
        print("| threads | step s, plain | step s, with spectra | added | in the spectra | "
              "spectra MB |")
        print("| ---: | ---: | ---: | ---: | ---: | ---: |")
        for threads in (int(t) for t in args.threads.split(",")):
            plain, spectra, shares, megabytes, used = [], [], [], 0, threads
            for _ in range(args.repeat):
                seconds, used, _, _ = run(binary, cases["plain"], folder, threads)
                plain.append(seconds)
                seconds, used, megabytes, share = run(binary, cases["spectra"], folder, threads)
                spectra.append(seconds)
                shares.append(share)
            p, s = statistics.median(plain), statistics.median(spectra)
            print("| %d | %.4f | %.4f | %+.1f %% | %.1f %% | %d |" % (
                used, p, s, 100 * (s / p - 1), 100 * statistics.median(shares), megabytes),
                flush=True)


if __name__ == "__main__":
    main()
