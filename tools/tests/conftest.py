"""Shared fixtures: the package on the path, the tavrel binary, running it in a folder."""
import glob
import os
import shutil
import subprocess
import sys

import pytest

TOOLS = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
REPO = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)
# tavrel keeps its worlds until the process ends, as designed; under a sanitizer build the leak
# checker would report that at exit and turn every run's status into 1.
os.environ.setdefault("ASAN_OPTIONS", "detect_leaks=0")


def _find_program(name, variable):
    """$VARIABLE if set (it must then exist), else a built binary in the tree, else PATH."""
    given = os.environ.get(variable)
    if given:
        if not os.access(given, os.X_OK):
            raise RuntimeError("%s=%s is not an executable" % (variable, given))
        return os.path.abspath(given)
    for candidate in [os.path.join(REPO, "build", name)] + sorted(
            glob.glob(os.path.join(REPO, "build*", name))):
        if os.access(candidate, os.X_OK):
            return candidate
    return shutil.which(name)


def find_tavrel():
    return _find_program("tavrel", "TAVREL")


def find_tavrel_check():
    return _find_program("tavrel-check", "TAVREL_CHECK")


@pytest.fixture(scope="session")
def tavrel_check():
    path = find_tavrel_check()
    if path is None:
        pytest.skip("no tavrel-check binary: build it or set TAVREL_CHECK")
    return path


@pytest.fixture(scope="session")
def tavrel():
    path = find_tavrel()
    if path is None:
        pytest.skip("no tavrel binary: build it or set TAVREL")
    return path


class Run:
    def __init__(self, completed, folder):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        self.folder = folder


@pytest.fixture
def run_tavrel(tavrel):
    """run_tavrel(matfile, folder) runs tavrel on matfile with folder as working directory."""
    def run(matfile, folder):
        os.makedirs(folder, exist_ok=True)
        completed = subprocess.run([tavrel, os.path.abspath(matfile)], cwd=folder,
                                   capture_output=True, text=True, timeout=600)
        return Run(completed, folder)
    return run
