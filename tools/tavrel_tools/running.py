"""Running tavrel from Python: finding the binary and running a case in a folder."""
import glob
import os
import shutil
import subprocess


def find_tavrel():
    """$TAVREL, else tavrel on PATH, else the installed one beside the tools (PREFIX/bin), else
    a binary built in this source tree (build*/tavrel)."""
    given = os.environ.get("TAVREL")
    if given:
        return given
    on_path = shutil.which("tavrel")
    if on_path:
        return on_path
    here = os.path.dirname(os.path.abspath(__file__))
    installed = os.path.join(here, "..", "..", "..", "..", "bin", "tavrel")
    if os.access(installed, os.X_OK):
        return os.path.abspath(installed)
    repo = os.path.abspath(os.path.join(here, "..", ".."))
    for candidate in [os.path.join(repo, "build", "tavrel")] + sorted(
            glob.glob(os.path.join(repo, "build*", "tavrel"))):
        if os.access(candidate, os.X_OK):
            return candidate
    raise FileNotFoundError("tavrel not found: build it, put it on PATH or set TAVREL")


def run_case(matfile, folder, tavrel=None, quiet=True):
    """Runs tavrel on matfile with folder as working directory (the .out files land there).
    Raises RuntimeError with tavrel's last output line if it ends with a non-zero status."""
    os.makedirs(folder, exist_ok=True)
    done = subprocess.run([tavrel or find_tavrel(), os.path.abspath(matfile)], cwd=folder,
                          capture_output=True, text=True)
    with open(os.path.join(folder, "tavrel.log"), "w") as log:
        log.write(done.stdout)
    if not quiet:
        print(done.stdout, end="")
    if done.returncode != 0:
        last = done.stdout.strip().splitlines()[-1:] or [""]
        raise RuntimeError("tavrel ended with status %d: %s" % (done.returncode, last[0]))
    return done
