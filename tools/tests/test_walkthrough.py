"""The walkthrough's commands, run as a user would run them, in a scratch folder."""
import os
import re
import subprocess

from conftest import REPO

DOC = os.path.join(REPO, "docs", "walkthrough.md")
GUIDE = os.path.join(REPO, "docs", "user-guide.md")


def blocks(kind, doc=DOC):
    text = open(doc).read()
    return re.findall(r"```%s\n(.*?)```" % kind, text, flags=re.S)


def guide_block(kind, word):
    """The user guide's code block of that language holding word."""
    return next(b for b in blocks(kind, GUIDE) if word in b)


def test_the_walkthrough_produces_its_plots(tmp_path, tavrel, tavrel_check):
    script = "set -euo pipefail\n" + "\n".join(blocks("sh"))
    script = script.replace("/tmp/walkthrough", str(tmp_path))
    done = subprocess.run(["bash", "-c", script], cwd=REPO, capture_output=True, text=True,
                          env=dict(os.environ, TAVREL=tavrel, TAVREL_CHECK=tavrel_check),
                          timeout=900)
    assert done.returncode == 0, done.stdout + done.stderr  # tavrel-case check too
    assert "warning:" not in done.stderr, done.stderr
    assert "Time Step: 4000/4000" in done.stdout
    for png in ("geometry.png", "field.png", "series.png", "spectrum.png", "rt.png"):
        data = (tmp_path / png).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 5000
    assert (tmp_path / "field.gif").read_bytes()[:6] == b"GIF89a"
    _expect_xdmf_names_the_datasets(tmp_path / "slab")
    difference = float(re.search(r"over the band: ([0-9.]+)", done.stdout).group(1))
    assert difference < 0.06  # the PML's few per cent, see docs/pml-study.md

    # The venv's commands and interpreter, in a fresh shell (neither variable set, the build
    # folder not on PATH), from a folder that is neither the clone nor the scratch folder.
    fresh = fresh_environment()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    done = subprocess.run([str(tmp_path / "venv" / "bin" / "tavrel-case"), "check",
                           str(tmp_path / "slab.mat")], cwd=elsewhere, capture_output=True,
                          text=True, env=fresh, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "No problems found" in done.stdout
    python = blocks("python")[-1].replace("/tmp/walkthrough", str(tmp_path))
    done = subprocess.run([str(tmp_path / "venv" / "bin" / "python"), "-c", python],
                          cwd=elsewhere, capture_output=True, text=True, env=fresh, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "(4000, 2, 6) ['above', 'below']" in done.stdout
    assert "(40, 1605, 1, 10) [100 200 300]" in done.stdout
    assert "same numbers: True" in done.stdout


def fresh_environment():
    """The environment of a fresh shell: no TAVREL variables, no folder of the programs on
    PATH."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TAVREL")}
    env["PATH"] = os.pathsep.join(
        folder for folder in env.get("PATH", "/usr/bin:/bin").split(os.pathsep)
        if not any(os.path.exists(os.path.join(folder, name))
                   for name in ("tavrel", "tavrel-check")))
    return env


def _expect_xdmf_names_the_datasets(run):
    """ParaView's way in: the XDMF index parses, lists every frame of each series at its step,
    and each component's values are the bytes of that frame where the index says they lie."""
    import xml.etree.ElementTree as ET

    import h5py
    root = ET.parse(run / "snapshots.xdmf").getroot()
    raw = (run / "snapshots.h5").read_bytes()
    grids = 0
    with h5py.File(run / "snapshots.h5", "r") as f:
        for series in root.find("Domain"):
            g = f[series.get("Name")]
            frames = [frame for frame in series if frame.tag == "Grid"]
            assert [int(frame.find("Time").get("Value")) for frame in frames] == list(g["steps"])
            for i, frame in enumerate(frames):
                for grid in frame.iter("Grid"):
                    if grid.get("GridType") != "Uniform":
                        continue
                    attribute = grid.find("Attribute")
                    item = attribute.find("DataItem")
                    assert item.get("Format") == "Binary" and item.text.strip() == "snapshots.h5"
                    values = g[attribute.get("Name")][i]
                    seek = int(item.get("Seek"))
                    assert raw[seek:seek + values.nbytes] == values.astype("<f8").tobytes()
                    grids += 1
    assert grids


def test_the_user_guides_python_run(tmp_path, tavrel):
    """The guide's lines that run a case from Python and read its results, as written."""
    from cases import small_case
    small_case(steps=30).save(tmp_path / "case.mat")
    code = guide_block("python", "run_case(")
    done = subprocess.run(["/usr/bin/python3", "-c", code], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120,
                          env=dict(os.environ, TAVREL=tavrel, PYTHONPATH=os.path.dirname(
                              os.path.dirname(os.path.abspath(__file__)))))
    assert done.returncode == 0, done.stderr
    assert done.stdout == "['above', 'below'] (30, 2)\n"
    assert "Starting the time loop..." in (tmp_path / "run" / "tavrel.log").read_text()


def test_the_user_guides_python_reader(tmp_path, run_tavrel):
    from cases import small_case
    small_case(steps=30).save(tmp_path / "case.mat")
    assert run_tavrel(tmp_path / "case.mat", tmp_path).status == 0
    code = guide_block("python", "np.fromfile") + "\nprint(data.shape, Ey_of_probe_0[-1])"
    done = subprocess.run(["/usr/bin/python3", "-c", code], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    raw = __import__("numpy").fromfile(tmp_path / "antenna.out", dtype="<f8").reshape(-1, 2, 6)
    assert done.stdout.split(")")[0] + ")" == str(raw.shape)
