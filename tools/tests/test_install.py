"""The install rules of tools/CMakeLists.txt: the tools work from the prefix."""
import shutil
import subprocess

import pytest

from conftest import TOOLS

pytestmark = pytest.mark.skipif(shutil.which("cmake") is None, reason="no cmake")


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
