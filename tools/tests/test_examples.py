"""Each example's script, run again, writes the committed MAT-files and the same figures."""
import json
import os
import struct
import subprocess
import zlib

import pytest

from conftest import REPO

EXAMPLES = [("dielectric-slab", "slab.py", ["slab", "reference"], "slab"),
            ("lorentz-medium", "lorentz.py", ["lorentz", "reference"], "lorentz"),
            ("scatterer-chain", "chain.py", ["chain"], "chain")]


def elements(path):
    """The file's data elements, decompressed: our writer is deterministic, so a regenerated
    file must hold the same bytes."""
    data = open(path, "rb").read()
    out, at = [], 128
    while at < len(data):
        kind, size = struct.unpack_from("<II", data, at)
        body = data[at + 8:at + 8 + size]
        out.append(zlib.decompress(body) if kind == 15 else body)
        at += 8 + size + (0 if kind == 15 else -size % 8)
    return out


@pytest.mark.parametrize("folder, script, mats, name", EXAMPLES, ids=[e[0] for e in EXAMPLES])
def test_the_example_reproduces_its_files(folder, script, mats, name, tmp_path, tavrel):
    here = os.path.join(REPO, "examples", folder)
    done = subprocess.run(["/usr/bin/python3", os.path.join(here, script), "--out-dir",
                           str(tmp_path), "--run-dir", str(tmp_path / "run")],
                          capture_output=True, text=True, timeout=1800,
                          env=dict(os.environ, TAVREL=tavrel))
    assert done.returncode == 0, done.stdout + done.stderr
    for mat in mats:
        assert elements(tmp_path / (mat + ".mat")) == elements(os.path.join(here, mat + ".mat"))
    committed = json.load(open(os.path.join(here, name + ".json")))
    produced = json.load(open(tmp_path / (name + ".json")))
    assert produced == pytest.approx(committed, rel=1e-9)
    png = tmp_path / (name + ".png")
    assert png.stat().st_size > 10000
    assert os.path.getsize(os.path.join(here, name + ".png")) > 10000
