"""The install rules of tools/CMakeLists.txt and tools/pyproject.toml: the tools work from the
prefix, and from a venv that pip installed them into."""
import shutil
import subprocess

import pytest

from conftest import TOOLS


@pytest.mark.skipif(shutil.which("cmake") is None, reason="no cmake")
def test_installed_tools_run_from_the_prefix(tmp_path):
    project = tmp_path / "project"
    project.mkdir()
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(wrap NONE)\n"
        "add_subdirectory(%s tools)\n" % TOOLS)
    prefix = tmp_path / "prefix"
    for command in (["cmake", "-S", project, "-B", tmp_path / "build"],
                    ["cmake", "--install", tmp_path / "build", "--prefix", prefix]):
        done = subprocess.run([str(c) for c in command], capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
    for tool in ("tavrel-case", "tavrel-plot"):
        done = subprocess.run([str(prefix / "bin" / tool), "--help"], capture_output=True,
                              text=True, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
    case = tmp_path / "case.mat"
    done = subprocess.run([str(prefix / "bin" / "tavrel-case"), "plane-wave", "-o", str(case),
                           "--slab", "2:100e-9", "--steps", "100"], capture_output=True,
                          text=True, cwd=tmp_path)
    assert done.returncode == 0 and case.stat().st_size > 0, done.stderr
    assert (prefix / "lib/tavrel/python/tavrel_tools/case.py").exists()
    assert (prefix / "share/tavrel/matlab/tavrel_save_case.m").exists()
    assert (prefix / "share/doc/tavrel/user-guide.md").exists()
    assert (prefix / "share/tavrel/examples/dielectric-slab/slab.py").exists()


def test_pip_installs_the_package_and_its_commands(tmp_path):
    """As the user guide says: a venv that sees Debian's numpy, scipy and matplotlib, pip without
    build isolation (setuptools from Debian too) and, here, without any index: nothing fetched.
    The package is copied first so that pip's build files land outside the source tree."""
    source = tmp_path / "tools"
    shutil.copytree(TOOLS, source, ignore=shutil.ignore_patterns(
        "tests", "build", "*.egg-info", "__pycache__", "pml_study"))
    venv = tmp_path / "venv"
    for command in (["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv],
                    [venv / "bin" / "pip", "install", "--no-build-isolation", "--no-index",
                     "--quiet", source]):
        done = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                              cwd=tmp_path, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    for name in ("tavrel-case", "tavrel-plot"):
        done = subprocess.run([str(venv / "bin" / name), "--help"], capture_output=True,
                              text=True, cwd=elsewhere)
        assert done.returncode == 0 and "usage: %s" % name in done.stdout, done.stderr
    done = subprocess.run([str(venv / "bin" / "python"), "-c",
                           "import tavrel_tools; print(tavrel_tools.__file__)"],
                          capture_output=True, text=True, cwd=elsewhere)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(str(venv)), done.stdout
    done = subprocess.run([str(venv / "bin" / "tavrel-case"), "plane-wave", "-o", "case.mat",
                           "--slab", "2:100e-9", "--steps", "100"], capture_output=True,
                          text=True, cwd=elsewhere)
    assert done.returncode == 0 and (elsewhere / "case.mat").stat().st_size > 0, done.stderr
