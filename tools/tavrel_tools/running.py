"""Running tavrel from Python: finding the programs and running a case in a folder."""
import glob
import os
import shutil
import subprocess


def find_program(name, variable, beside=()):
    """$variable, else name in the folders beside (those of programs already found), on PATH,
    in the bin folder beside the tools (PREFIX/bin of an install, the bin folder of a venv that
    pip installed them into), or built in the source tree that holds the tools (build*/name)."""
    given = os.environ.get(variable)
    if given:
        return given
    for folder in beside:
        candidate = os.path.join(folder, name)
        if os.access(candidate, os.X_OK):
            return candidate
    on_path = shutil.which(name)
    if on_path:
        return on_path
    here = os.path.dirname(os.path.abspath(__file__))
    # PREFIX/lib/tavrel/python/tavrel_tools and VENV/lib/pythonX.Y/site-packages/tavrel_tools
    bin_folder = os.path.abspath(os.path.join(here, "..", "..", "..", "..", "bin"))
    installed = os.path.join(bin_folder, name)
    if os.access(installed, os.X_OK):
        return installed
    repo = os.path.abspath(os.path.join(here, "..", ".."))
    for candidate in [os.path.join(repo, "build", name)] + sorted(
            glob.glob(os.path.join(repo, "build*", name))):
        if os.access(candidate, os.X_OK):
            return candidate
    raise FileNotFoundError(
        "%s not found (not in $%s, %son PATH, in %s beside the tools, nor in %s): put it on "
        "PATH, link it into %s or set %s" % (
            name, variable, "beside $TAVREL, " if beside else "", bin_folder,
            os.path.join(repo, "build*"), bin_folder, variable))


def find_tavrel():
    """$TAVREL, else tavrel on PATH, in the bin folder beside the tools (PREFIX/bin, a venv's
    bin) or in this source tree's build folder."""
    return find_program("tavrel", "TAVREL")


def find_tavrel_check():
    """$TAVREL_CHECK, else tavrel-check beside $TAVREL, on PATH, in the bin folder beside the
    tools (PREFIX/bin, a venv's bin) or in this source tree's build folder."""
    given = os.environ.get("TAVREL")
    return find_program("tavrel-check", "TAVREL_CHECK",
                        beside=[os.path.dirname(os.path.abspath(given))] if given else [])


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
