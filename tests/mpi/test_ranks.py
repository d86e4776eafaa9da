"""tavrel split among MPI ranks against one process: the same standard output, probe files,
snapshot and spectrum datasets, bit for bit, and a fault found by one rank ends every rank with
one message.

Run by CTest in an MPI build (TAVREL points at it); each run gets OMP_NUM_THREADS=1 so that four
ranks fit a machine of two cores.
"""
import os
import re
import subprocess
import sys

import h5py
import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TAVREL = os.environ.get("TAVREL", "")
pytestmark = pytest.mark.skipif(not os.access(TAVREL, os.X_OK), reason="set TAVREL")
FILES = ("layer.out", "wire.out", "antenna.out", "snapshots.xdmf", "spectra.xdmf")


def make_case(path, *options):
    subprocess.run([sys.executable, os.path.join(HERE, "make_case.py"), str(path), *options],
                   check=True)


def make_case_with_spectra(path, *options):
    """make_case.py's case (its default depth, 21 planes) with spectra added: a box of the
    antenna through every plane, so through every rank's slab; a flux plane of the antenna at
    every index, so at every border between slabs whatever the split (each takes H from the
    plane below it too); and a flux plane of the layer, which every rank holds whole."""
    frequencies = np.array([20e9, 30e9, 45e9])
    requests = [{"kind": "fields", "world": "antenna", "components": "Ex Ey Hz",
                 "first": [3, 4, 0], "last": [12, 9, 20], "name": "box"},
                {"kind": "flux", "world": "layer", "plane": "z", "index": 20, "name": "layer"}]
    requests += [{"kind": "flux", "world": "antenna", "plane": "z", "index": z,
                  "first": [5, 5, z], "last": [10, 8, z], "name": "z%d" % z} for z in range(1, 21)]
    spectra = np.empty((1, len(requests)), dtype=object)
    for i, request in enumerate(requests):
        spectra[0, i] = {k: np.array(v, dtype=float) if isinstance(v, list) else v
                         for k, v in dict(request, frequencies=frequencies).items()}
        if "index" in request:
            spectra[0, i]["index"] = float(request["index"])
    sys.path.insert(0, HERE)
    try:
        import make_case as maker
    finally:
        sys.path.remove(HERE)
    write, argv = maker.savemat, sys.argv
    maker.savemat = lambda output, variables, **kw: write(output, dict(variables, spectra=spectra),
                                                         **kw)
    sys.argv = ["make_case.py", str(path), *options]
    try:
        maker.main()
    finally:
        maker.savemat, sys.argv = write, argv


def run(case, folder, ranks=None, threads=1, chunk_planes=0):
    """Runs tavrel on case in folder (made here): alone, or as `ranks` ranks under mpirun; each
    rank makes its cells chunk_planes planes at a time when that is set."""
    folder.mkdir()
    command = [TAVREL, str(case)]
    if ranks is not None:
        command = ["mpirun", "--oversubscribe", "--allow-run-as-root", "-np", str(ranks),
                   "-x", "OMP_NUM_THREADS", "-x", "TAVREL_CHUNK_PLANES"] + command
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), TAVREL_CHUNK_PLANES=str(chunk_planes))
    return subprocess.run(command, cwd=folder, env=env, capture_output=True, timeout=300)


def datasets(path):
    found = {}
    with h5py.File(path, "r") as f:
        f.visititems(lambda name, item: found.__setitem__(name, item[()].tobytes())
                     if isinstance(item, h5py.Dataset) else None)
    return found


# The compact map streams its index: each rank makes its slab's cells from it as from the map
# written element by element.
@pytest.mark.parametrize("options", [["--te"], ["--tm"], ["--tm", "--compact"]])
def test_every_split_gives_the_files_of_one_process(tmp_path, options):
    case = tmp_path / "case.mat"
    make_case_with_spectra(case, *options)
    alone = run(case, tmp_path / "alone")
    assert alone.returncode == 0, alone.stdout
    # (3, 1, 2): each rank's slab made and compiled two planes at a time.
    for ranks, threads, chunk_planes in ((1, 1, 0), (2, 2, 0), (3, 1, 0), (3, 1, 2), (4, 1, 0)):
        folder = tmp_path / ("ranks%d-chunks%d" % (ranks, chunk_planes))
        split = run(case, folder, ranks, threads, chunk_planes)
        assert split.returncode == 0, (ranks, split.stdout, split.stderr)
        assert split.stdout == alone.stdout, ranks
        for name in FILES:
            assert (folder / name).read_bytes() == (tmp_path / "alone" / name).read_bytes(), \
                (ranks, name)
        for name in ("snapshots.h5", "spectra.h5"):
            assert datasets(folder / name) == datasets(tmp_path / "alone" / name), (ranks, name)


def test_the_divergence_warning_names_the_cell_one_process_names(tmp_path):
    # Over the 3-D stability limit but under the 2-D one, the antenna's fields overflow while the
    # plane worlds' stay finite; the ranks look at their slabs and the warning on standard error
    # names the cell a single process names, once.
    case = tmp_path / "case.mat"
    make_case(case, "--tm", "--courant", "1.2", "--steps", "1000")
    warnings = []
    for folder, ranks in (("alone", None), ("split", 3)):
        result = run(case, tmp_path / folder, ranks)
        assert result.returncode == 0, result.stdout
        warnings.append([line for line in result.stderr.decode().splitlines()
                         if line.startswith("Warning:")])
    assert any("of the antenna world" in w for w in warnings[0]), warnings[0]
    assert warnings[1] == warnings[0]


@pytest.mark.parametrize("name, ranks, options", [
    # The plan of rank 2 of 3 alone meets the cell, in its slab, that takes no TF/SF injection;
    # the run ends in its first step with that cell's message, as one process's does.
    ("a cell of one rank's slab that takes no injection", 3, ["--pml-cell", "8", "7", "16"]),
    # The same in the H half, in rank 2 of 4's slab.
    ("a cell of one rank's slab that takes no H injection", 4, ["--pml-cell", "8", "7", "15"]),
    # Every rank reads the same bad request: rank 0 alone prints it.
    ("a fault in the input every rank reads", 3, ["--steps", "20"]),
    # Eleven planes leave one of six ranks a single plane.
    ("a split that leaves a rank one plane", 6, ["--nz", "11", "--steps", "60"]),
])
def test_a_fault_ends_every_rank_with_one_message(tmp_path, name, ranks, options):
    case = tmp_path / "case.mat"
    make_case(case, "--te", *options)
    alone = run(case, tmp_path / "alone")
    split = run(case, tmp_path / "split", ranks)
    assert split.returncode == 1, (name, split.stdout)
    last = split.stdout.decode().splitlines()[-1]
    assert last.endswith("Exiting...") or last.endswith("not defined in this cell."), name
    if alone.returncode == 1:
        assert split.stdout == alone.stdout, name
        # The line on standard error that says where and how to fix it comes once, as alone.
        hints = [line for line in split.stderr.decode().splitlines() if line.startswith("Hint:")]
        assert hints == [line for line in alone.stderr.decode().splitlines()
                         if line.startswith("Hint:")], (name, split.stderr)
        if "not defined in this cell." in last:
            assert len(hints) == 1 and "is a PMLCell" in hints[0], (name, hints)
    else:
        # Alone, the world has every plane it needs: only the split is refused, where the time
        # loop would start.
        assert alone.stdout.decode().endswith("Starting the time loop...\n"), name
        before = alone.stdout.decode()[:-len("Starting the time loop...\n")]
        assert split.stdout.decode() == before + last + "\n", name
        assert "6 ranks" in last, name


def test_a_fault_that_one_rank_alone_meets_is_printed_once_by_that_rank(tmp_path):
    # Rank 2 of 3 runs under a limit of its address space that leaves room to read the case but
    # not for its slab (planes 8000 to 11999: its arrays, then its cells, made a chunk of planes at
    # a time), which the other ranks build: it alone runs out of memory while the others go on to
    # wait for it; it prints its message, a few seconds later, and every rank ends with status 1.
    # Or the run's estimate of its memory finds rank 2 short before it builds: one message, which
    # names that rank.
    # What Open MPI maps differs from machine to machine, so the limit is found by bisection
    # between one that stops the rank before its slab and one that lets it through.
    case = tmp_path / "case.mat"
    make_case(case, "--te", "--nz", "12000", "--steps", "40", "--compact")
    slab = re.compile(r"Not enough memory to build (planes (\d+) to (\d+) of the world of "
                      r"objectMap3D \(16 x 14 x 12000 cells\): they need at least [0-9.]+ MB|the "
                      r"antenna world from objectMap3D)\. Exiting\.\.\.\n$")

    def limited_run(kilobytes):
        folder = tmp_path / str(kilobytes)
        folder.mkdir()
        limited = 'ulimit -v %d; exec "$0" "$1"' % kilobytes
        command = ["mpirun", "--oversubscribe", "--allow-run-as-root", "-x", "OMP_NUM_THREADS",
                   "-np", "2", TAVREL, str(case), ":", "-np", "1", "sh", "-c", limited, TAVREL,
                   str(case)]
        return subprocess.run(command, cwd=folder, capture_output=True, timeout=300,
                              env=dict(os.environ, OMP_NUM_THREADS="1"))

    low, high = 100_000, 8_000_000
    for _ in range(12):
        limit = (low + high) // 2
        result = limited_run(limit)
        out = result.stdout.decode()
        # Its slab's arrays or cells, or, before them, the run's estimate of its memory.
        if "Not enough memory to build" in out or "The run needs about" in out:
            break
        if result.returncode == 0:
            high = limit  # through its slab
        else:
            low = limit
    else:
        pytest.fail("no limit stopped rank 2 at its slab")
    assert result.returncode == 1, out
    assert out.count("Exiting...") == 1, out
    if "The run needs about" in out:
        assert re.search(r"The run needs about [0-9,]+ MB of memory on rank 2 of 3, [0-9,]+ MB "
                         r"of it for [a-zA-Z ]+, and [0-9,]+ MB are available\. Exiting\.\.\.\n$",
                         out), \
            out[-500:]
        return
    found = slab.search(out)
    assert found, out[-500:]
    if found.group(2):  # a chunk of the rank's own planes
        assert 8000 <= int(found.group(2)) <= int(found.group(3)) <= 12000, found.group(0)


def run_with(case, folder, ranks, *options):
    """tavrel with options on case in folder (which may exist), as `ranks` ranks."""
    command = ["mpirun", "--oversubscribe", "--allow-run-as-root", "-np", str(ranks),
               "-x", "OMP_NUM_THREADS", TAVREL, *options, str(case)]
    env = dict(os.environ, OMP_NUM_THREADS="1")
    return subprocess.run(command, cwd=folder, env=env, capture_output=True, timeout=300)


# A checkpoint holds whole worlds and whole spectrum sums: saved by one rank count, it resumes with
# any other, and the files end as one process's uninterrupted run leaves them.
@pytest.mark.parametrize("saved_by, resumed_by", [(2, 1), (2, 3), (3, 2)])
def test_a_checkpoint_of_one_split_resumes_with_another(tmp_path, saved_by, resumed_by):
    case = tmp_path / "case.mat"
    make_case(case, "--tm", "--spectra")
    alone = run(case, tmp_path / "alone")
    assert alone.returncode == 0, alone.stdout
    folder = tmp_path / "split"
    folder.mkdir()
    saved = run_with(case, folder, saved_by, "--checkpoint-every", "100")
    assert saved.returncode == 0, saved.stdout
    resumed = run_with(case, folder, resumed_by, "--resume")
    assert resumed.returncode == 0, (resumed.stdout, resumed.stderr)
    assert b"Resuming from checkpoint.h5 after time step 200 of 240." in resumed.stderr
    for name in ("layer.out", "wire.out", "antenna.out", "spectra.xdmf"):
        assert (folder / name).read_bytes() == (tmp_path / "alone" / name).read_bytes(), name
    assert datasets(folder / "spectra.h5") == datasets(tmp_path / "alone" / "spectra.h5")


def children(pid):
    """The processes whose parent is pid (mpirun's ranks)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return sorted(found)


# A stop signal that reaches one rank alone (mpirun passes SIGTERM on to every rank, but they may
# see it in different steps): the ranks agree on the step, every one stops after it, and the files
# hold the same whole steps as one process's files, with the one line and the signal's status.
def test_a_stop_signal_to_one_rank_stops_every_rank_after_the_same_step(tmp_path):
    case = tmp_path / "case.mat"
    make_case(case, "--te", "--steps", "20000")
    alone = run(case, tmp_path / "alone")
    assert alone.returncode == 0, alone.stdout
    folder = tmp_path / "ranks"
    folder.mkdir()
    command = ["mpirun", "--oversubscribe", "--allow-run-as-root", "-np", "3",
               "-x", "OMP_NUM_THREADS", TAVREL, str(case)]
    with subprocess.Popen(command, cwd=folder, env=dict(os.environ, OMP_NUM_THREADS="1"),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as mpirun:
        for line in mpirun.stdout:
            if line.startswith("Time Step: 1000/"):
                break
        ranks = children(mpirun.pid)
        assert len(ranks) == 3, ranks
        os.kill(ranks[-1], 15)
        out, err = mpirun.communicate(timeout=120)
    assert mpirun.returncode == 143, (out, err)
    stopped = re.search(r"tavrel: stopped by SIGTERM after time step (\d+) of 20000: layer\.out, "
                        r"wire\.out and antenna\.out hold the records of steps 1 to \1, "
                        r"snapshots\.h5 its (\d+) frames up to step (\d+)\. Exiting\.\.\.\n", err)
    assert stopped, err
    step = int(stopped.group(1))
    assert 1000 <= step < 20000
    assert int(stopped.group(2)) == step // 40 and int(stopped.group(3)) == step // 40 * 40
    for name in ("layer.out", "wire.out", "antenna.out"):
        cut, whole = (folder / name).read_bytes(), (tmp_path / "alone" / name).read_bytes()
        assert len(cut) * 20000 == len(whole) * step, name
        assert cut == whole[:len(cut)], name
