"""The folder layering: the source tree's includes all point down, and the checker that says so
catches each kind of include that points up, on small trees of its own.

Run by CTest (`layers`).
"""
import os
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(ROOT, "scripts", "check-layers.py")


def run_checker(root):
    return subprocess.run([sys.executable, CHECKER, str(root)], capture_output=True, text=True)


def test_source_tree_includes_point_down():
    result = run_checker(ROOT)
    assert result.returncode == 0, result.stderr


# (file, its text, the fault the checker reports or None when the tree is sound)
CASES = [
    ("world/A.hpp", '#include "cells/Cell.hpp"\n#include "common/Fatal.hpp"\n', None),
    ("world/A.hpp", '#include "world/B.hpp"\n#include <hdf5/serial/hdf5.h>\n', None),
    ("world/A.hpp", '#include "parallel/Ranks.hpp"\n', "world/A.hpp:1: includes parallel/Ranks.hpp"),
    ("common/A.cpp", '#include <cstdio>\n  #  include <driver/X.hpp>\n',
     "common/A.cpp:2: includes driver/X.hpp, driver/ is above common/"),
    ("snapshots/A.cpp", '#include "checkpoints/C.hpp"\n',
     "checkpoints/ is beside snapshots/"),
    ("world/sub/A.cpp", '#include "coupling/tfsf/Region.hpp"\n', "world/sub/A.cpp:1"),
    ("input/reader/tests/T.cpp", '#include "driver/X.hpp"\n', None),
    ("tests/world/T.cpp", '#include "driver/X.hpp"\n', None),
    ("newfolder/A.cpp", '#include "common/Fatal.hpp"\n', "folder newfolder/ is not in the order"),
]


@pytest.mark.parametrize("path,text,fault", CASES)
def test_checker_on_planted_includes(tmp_path, path, text, fault):
    (tmp_path / path).parent.mkdir(parents=True)
    (tmp_path / path).write_text(text)
    result = run_checker(tmp_path)
    if fault is None:
        assert result.returncode == 0, result.stderr
    else:
        assert result.returncode == 1
        assert fault in result.stderr
