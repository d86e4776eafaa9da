"""The walkthrough's commands, run as a user would run them, in a scratch folder."""
import os
import re
import subprocess

from conftest import REPO

DOC = os.path.join(REPO, "docs", "walkthrough.md")


def blocks(kind):
    text = open(DOC).read()
    return re.findall(r"```%s\n(.*?)```" % kind, text, flags=re.S)


def test_the_walkthrough_produces_its_plots(tmp_path, tavrel):
    script = "set -euo pipefail\n" + "\n".join(blocks("sh"))
    script = script.replace("/tmp/walkthrough", str(tmp_path))
    done = subprocess.run(["bash", "-c", script], cwd=REPO, capture_output=True, text=True,
                          env=dict(os.environ, TAVREL=tavrel), timeout=900)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "no problems found" in done.stdout
    assert "Time Step: 4000/4000" in done.stdout
    for png in ("series.png", "spectrum.png", "rt.png"):
        data = (tmp_path / png).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 5000
    difference = float(re.search(r"over the band: ([0-9.]+)", done.stdout).group(1))
    assert difference < 0.06  # the PML's few per cent, see docs/pml-study.md

    python = blocks("python")[-1].replace("/tmp/walkthrough", str(tmp_path))
    done = subprocess.run(["/usr/bin/python3", "-c", python], cwd=REPO, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "(4000, 2, 6) ['above', 'below']" in done.stdout
