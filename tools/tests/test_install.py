"""The install rules of tools/CMakeLists.txt and tools/pyproject.toml: the tools work from the
prefix, and from a venv that pip installed them into."""
import os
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


def test_pip_installs_the_package_and_its_commands(tmp_path, tavrel, tavrel_check):
    """The user guide's lines as written: a venv in ~ that sees Debian's numpy, scipy and
    matplotlib, pip without build isolation (setuptools from Debian too) and, here, without any
    index: nothing fetched; then the programs linked into it. The clone is a copy of the
    package beside a build folder, so that pip's build files land outside the source tree. The
    commands then work from a fresh shell: no TAVREL variable, no program on PATH."""
    from test_walkthrough import fresh_environment, guide_block
    clone = tmp_path / "clone"
    shutil.copytree(TOOLS, clone / "tools", ignore=shutil.ignore_patterns(
        "tests", "build", "*.egg-info", "__pycache__", "pml_study"))
    (clone / "build").mkdir()
    for program in (tavrel, tavrel_check):
        os.symlink(program, clone / "build" / os.path.basename(program))
    home = tmp_path / "home"
    home.mkdir()
    fresh = dict(fresh_environment(), HOME=str(home), PIP_NO_INDEX="1")
    done = subprocess.run(["bash", "-euc", guide_block("sh", "pip install")], cwd=clone,
                          capture_output=True, text=True, env=fresh, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    venv = home / "tavrel-venv"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    for name in ("tavrel-case", "tavrel-plot"):
        done = subprocess.run([str(venv / "bin" / name), "--help"], capture_output=True,
                              text=True, cwd=elsewhere, env=fresh)
        assert done.returncode == 0 and "usage: %s" % name in done.stdout, done.stderr
    done = subprocess.run([str(venv / "bin" / "python"), "-c",
                           "import tavrel_tools; print(tavrel_tools.__file__)"],
                          capture_output=True, text=True, cwd=elsewhere, env=fresh)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(str(venv)), done.stdout
    done = subprocess.run([str(venv / "bin" / "tavrel-case"), "plane-wave", "-o", "case.mat",
                           "--slab", "2:100e-9", "--steps", "100"], capture_output=True,
                          text=True, cwd=elsewhere, env=fresh)
    assert done.returncode == 0 and (elsewhere / "case.mat").stat().st_size > 0, done.stderr
    done = subprocess.run([str(venv / "bin" / "tavrel-case"), "check", "case.mat"],
                          capture_output=True, text=True, cwd=elsewhere, env=fresh)
    assert done.returncode == 0 and "No problems found" in done.stdout, done.stderr

    # Without the links, the programs are nowhere the toolkit looks: status 2, and where it
    # looked.
    for name in ("tavrel", "tavrel-check"):
        os.remove(venv / "bin" / name)
    done = subprocess.run([str(venv / "bin" / "tavrel-case"), "check", "case.mat"],
                          capture_output=True, text=True, cwd=elsewhere, env=fresh)
    assert done.returncode == 2
    assert "tavrel-check not found" in done.stderr and str(venv / "bin") in done.stderr
