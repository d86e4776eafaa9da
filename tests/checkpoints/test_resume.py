"""A run resumed from a checkpoint against the uninterrupted run: the same probe files, snapshot
frames and spectra, bit for bit, whatever the moment it was killed, the thread count and the engine
before and after; and every checkpoint that cannot be resumed from refused with one message.

Run by CTest (TAVREL points at the program).
"""
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

import h5py
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_CASE = os.path.join(HERE, "..", "mpi", "make_case.py")
TAVREL = os.environ.get("TAVREL", "")
pytestmark = pytest.mark.skipif(not os.access(TAVREL, os.X_OK), reason="set TAVREL")
OUTPUTS = ("layer.out", "wire.out", "antenna.out")
STEPS = 1500


def make_case(path, *options):
    subprocess.run([sys.executable, MAKE_CASE, str(path), "--steps", str(STEPS), *options],
                   check=True)


def command(case, *options):
    return [TAVREL, *options, str(case)]


def environment(threads=1, plain=False):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    env.pop("TAVREL_PLAIN_SWEEPS", None)
    if plain:
        env["TAVREL_PLAIN_SWEEPS"] = "1"
    return env


def run(case, folder, *options, threads=1, plain=False, **kwargs):
    folder.mkdir(exist_ok=True)
    return subprocess.run(command(case, *options), cwd=folder, capture_output=True, text=True,
                          env=environment(threads, plain), timeout=300, **kwargs)


def frames(folder):
    """Every snapshot frame the file lists, by series and component, as bytes."""
    found = {}
    with h5py.File(folder / "snapshots.h5", "r") as f:
        for name, group in f.items():
            for component, data in group.items():
                if isinstance(data, h5py.Dataset) and data.ndim == 4:
                    found[(name, component)] = data[()].tobytes()
    return found


def spectra(folder):
    """Every dataset and attribute of spectra.h5, datasets as bytes; None without the file."""
    if not (folder / "spectra.h5").exists():
        return None
    found = {}

    def take(name, item):
        found.update({(name, key): repr(value) for key, value in item.attrs.items()})
        if isinstance(item, h5py.Dataset):
            found[name] = item[()].tobytes()

    with h5py.File(folder / "spectra.h5", "r") as f:
        take("/", f)
        f.visititems(take)
    return found


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    """The TE and TM cases, the TE case with spectra, and their uninterrupted runs."""
    made = {}
    for key, options in (("--te", ["--te"]), ("--tm", ["--tm"]),
                         ("spectra", ["--te", "--spectra"])):
        folder = tmp_path_factory.mktemp("case" + key.strip("-"))
        make_case(folder / "case.mat", *options)
        reference = run(folder / "case.mat", folder / "reference", threads=2)
        assert reference.returncode == 0, reference.stdout
        made[key] = folder
    assert spectra(made["spectra"] / "reference") and not spectra(made["--te"] / "reference")
    return made


def expect_same_files(folder, reference):
    for name in OUTPUTS:
        assert (folder / name).read_bytes() == (reference / name).read_bytes(), name
    assert frames(folder) == frames(reference)
    assert spectra(folder) == spectra(reference)
    if (reference / "spectra.xdmf").exists():
        assert (folder / "spectra.xdmf").read_bytes() == (reference / "spectra.xdmf").read_bytes()


# Killed at a random moment once a checkpoint exists, then resumed: the thread count, the engine
# (the array plan or the cell objects) and the checkpoints' spacing change between the two. The
# spectra's sums, carried by the checkpoint, end as the uninterrupted run's.
@pytest.mark.parametrize("mode, every, save, resume", [
    ("--te", 50, dict(threads=1), dict(threads=3)),
    ("--tm", 73, dict(threads=3), dict(threads=1)),
    ("--te", 97, dict(threads=2, plain=True), dict(threads=2)),
    ("--tm", 61, dict(threads=2), dict(threads=2, plain=True)),
    ("spectra", 53, dict(threads=1), dict(threads=3, plain=True)),
    ("spectra", 89, dict(threads=2, plain=True), dict(threads=2)),
])
def test_a_killed_run_resumed_gives_the_uninterrupted_files(cases, tmp_path, mode, every, save,
                                                            resume):
    case = cases[mode] / "case.mat"
    folder = tmp_path / "run"
    folder.mkdir()
    randomness = random.Random(every)
    process = subprocess.Popen(command(case, "--checkpoint-every", str(every)), cwd=folder,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=environment(**save))
    deadline = time.monotonic() + 120
    while not (folder / "checkpoint.h5").exists() and process.poll() is None:
        assert time.monotonic() < deadline
        time.sleep(0.002)
    time.sleep(randomness.uniform(0.0, 0.3))
    process.send_signal(signal.SIGKILL)
    process.wait()
    resumed = run(case, folder, "--resume", "--checkpoint-every", str(every), **resume)
    assert resumed.returncode == 0, resumed.stdout + resumed.stderr
    assert "Resuming from checkpoint.h5 after time step" in resumed.stderr
    expect_same_files(folder, cases[mode] / "reference")
    assert not (folder / "checkpoint.h5.partial").exists()


# A stop signal with checkpoints on saves the step the run stopped after; the resumed run goes on
# from exactly there.
def test_a_stopped_run_saves_its_step_and_resumes_from_it(cases, tmp_path):
    case = cases["--tm"] / "case.mat"
    process = subprocess.Popen(command(case, "--checkpoint-every", "400"), cwd=tmp_path,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               env=environment(threads=2))
    deadline = time.monotonic() + 120
    while not (tmp_path / "checkpoint.h5").exists() and process.poll() is None:
        assert time.monotonic() < deadline
        time.sleep(0.002)
    process.send_signal(signal.SIGTERM)
    err = process.communicate(timeout=120)[1]
    if process.returncode == 0:
        pytest.skip("the run ended before the signal came")
    assert process.returncode == 128 + signal.SIGTERM, err
    stopped = re.search(r"after time step (\d+) of 1500: .*checkpoint\.h5 the state after step "
                        r"(\d+) \(tavrel --resume goes on from there\)\. Exiting\.\.\.", err)
    assert stopped and stopped.group(1) == stopped.group(2), err
    with h5py.File(tmp_path / "checkpoint.h5", "r") as f:
        assert f.attrs["step"] == int(stopped.group(1))
    resumed = run(case, tmp_path, "--resume", threads=1)
    assert resumed.returncode == 0, resumed.stdout + resumed.stderr
    expect_same_files(tmp_path, cases["--tm"] / "reference")


# A run stopped by a signal writes its spectra from the sums after the step it stopped after.
def test_a_stopped_run_writes_the_spectra_of_its_last_step(cases, tmp_path):
    case = cases["spectra"] / "case.mat"
    process = subprocess.Popen(command(case), cwd=tmp_path, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=environment(threads=1))
    for line in process.stdout:  # the progress line after step 1000 of 1500
        if line.startswith("Time Step: 1000/"):
            break
    process.send_signal(signal.SIGTERM)
    err = process.communicate(timeout=120)[1]
    if process.returncode == 0:
        pytest.skip("the run ended before the signal came")
    assert process.returncode == 128 + signal.SIGTERM, err
    step = int(re.search(r"after time step (\d+) of", err).group(1))
    assert "Spectra: the sums of steps 1 to %d written to spectra.h5" % step in err
    with h5py.File(tmp_path / "spectra.h5", "r") as f:
        assert {int(f[name].attrs["steps"]) for name in f} == {step}
    assert (tmp_path / "spectra.xdmf").exists()


# A finished run resumed from its last checkpoint: the longer files are cut back and written again.
def test_a_finished_run_resumed_from_its_last_checkpoint_gives_the_same_files(cases, tmp_path):
    case = cases["--te"] / "case.mat"
    done = run(case, tmp_path, "--checkpoint-every", "400", threads=2)
    assert done.returncode == 0, done.stdout
    with h5py.File(tmp_path / "checkpoint.h5", "r") as f:
        assert f.attrs["step"] == 1200 and f.attrs["steps"] == STEPS
    resumed = run(case, tmp_path, "--resume", threads=2)
    assert resumed.returncode == 0, resumed.stdout + resumed.stderr
    assert "after time step 1200 of 1500" in resumed.stderr
    expect_same_files(tmp_path, cases["--te"] / "reference")


def last_line(result):
    return result.stdout.rstrip("\n").rsplit("\n", 1)[-1]


@pytest.fixture
def saved(cases, tmp_path):
    """A folder holding a finished run's files and its checkpoint after step 1000."""
    folder = tmp_path / "saved"
    done = run(cases["--te"] / "case.mat", folder, "--checkpoint-every", "1000", threads=2)
    assert done.returncode == 0, done.stdout
    return folder


def flip_a_byte(path, dataset, chunk):
    with h5py.File(path, "r") as f:
        offset = f[dataset].id.get_chunk_info(chunk).byte_offset
    with open(path, "r+b") as f:
        f.seek(offset + 100)
        byte = f.read(1)
        f.seek(offset + 100)
        f.write(bytes([byte[0] ^ 0x40]))


def corrupt_field(path):
    flip_a_byte(path, "antenna/Ez", 10)


def set_program(path):
    with h5py.File(path, "r+") as f:
        f.attrs["program"] = "tavrel 0.0.1"


def cut_in_half(path):
    os.truncate(path, os.path.getsize(path) // 2)


def shorten_antenna_probes(folder):
    os.truncate(folder / "antenna.out", 1000)


# Each refusal: one message, status 1, and the files as they were (the probe file the last case
# shortens is left as it is).
@pytest.mark.parametrize("damage, other_case, expected", [
    (None, True, "Cannot resume from checkpoint.h5: it belongs to another case than case.mat"),
    (set_program, False, "Cannot resume from checkpoint.h5: it was written by tavrel 0.0.1, and "
                         "this is tavrel "),
    (corrupt_field, False, "The checkpoint file checkpoint.h5 cannot be used: Ez of plane 10 "
                           "cannot be read (data error detected by Fletcher32 checksum)."),
    (cut_in_half, False, "The checkpoint file checkpoint.h5 cannot be used: "),
    (os.remove, False, "Cannot resume: there is no checkpoint file checkpoint.h5 in the working "
                       "directory. Exiting..."),
    ("probes", False, "Cannot resume: antenna.out holds 1000 bytes, fewer than the 1056000 of the "
                      "1000 time steps before the checkpoint. Exiting..."),
])
def test_a_checkpoint_that_cannot_be_resumed_from_is_refused(cases, saved, damage, other_case,
                                                             expected):
    checkpoint = saved / "checkpoint.h5"
    if damage == "probes":
        shorten_antenna_probes(saved)
    elif damage is not None:
        damage(checkpoint)
    expect_refused(saved, cases["--tm" if other_case else "--te"] / "case.mat", expected)


def expect_refused(folder, case, expected):
    shutil.copy(case, folder / "case.mat")
    kept = [name for name in OUTPUTS + ("spectra.h5",) if (folder / name).exists()]
    before = {name: (folder / name).read_bytes() for name in kept}
    refused = run("case.mat", folder, "--resume")
    assert refused.returncode == 1
    assert expected in last_line(refused), refused.stdout
    assert refused.stdout.count("Exiting...") == 1
    assert {name: (folder / name).read_bytes() for name in kept} == before


def drop_spectra(path):
    with h5py.File(path, "r+") as f:
        del f["spectra"]


def add_spectra(path):
    with h5py.File(path, "r+") as f:
        group = f.create_group("spectra")
        group.attrs.update(steps=f.attrs["step"], values=4)
        group.create_dataset("state", data=[0.0] * 4, chunks=(4,), fletcher32=True)


def shorten_state(path):
    with h5py.File(path, "r+") as f:
        state = f["spectra/state"][()]
        del f["spectra/state"]
        f.create_dataset("spectra/state", data=state[:-2], chunks=True, fletcher32=True)
        f["spectra"].attrs["values"] = state.size - 2


def corrupt_state(path):
    flip_a_byte(path, "spectra/state", 0)


def set_spectra_steps(path):
    with h5py.File(path, "r+") as f:
        f["spectra"].attrs["steps"] = 999


# Spectrum sums that are not the case's: none for a case with spectra, some for a case without,
# a state of another length, a damaged chunk, sums of other steps than the checkpoint's.
@pytest.mark.parametrize("key, damage, expected", [
    ("spectra", drop_spectra, "it holds no spectrum sums, and the case accumulates spectra."),
    ("--te", add_spectra, "it holds spectrum sums, and the case accumulates no spectra."),
    ("spectra", shorten_state, "its spectrum sums are not those of the case's spectra request."),
    ("spectra", corrupt_state, "values 0 to {last} of /spectra/state cannot be read (data error "
                               "detected by Fletcher32 checksum)."),
    ("spectra", set_spectra_steps, "its spectrum sums are of 999 steps, not of the 1000 before "
                                   "it."),
])
def test_a_checkpoint_whose_spectrum_sums_are_not_the_cases_is_refused(cases, tmp_path, key,
                                                                       damage, expected):
    folder = tmp_path / "saved"
    done = run(cases[key] / "case.mat", folder, "--checkpoint-every", "1000", threads=2)
    assert done.returncode == 0, done.stdout
    with h5py.File(folder / "checkpoint.h5", "r") as f:
        last = f["spectra"].attrs["values"] - 1 if "spectra" in f else None
    damage(folder / "checkpoint.h5")
    expect_refused(folder, cases[key] / "case.mat",
                   "The checkpoint file checkpoint.h5 cannot be used: " + expected.format(last=last))


# A checkpoint that cannot be written (here: past a file-size limit) ends the run with one message
# and leaves the previous checkpoint whole, and no partial file behind.
def test_a_checkpoint_past_a_file_size_limit_leaves_the_previous_one(tmp_path):
    # With one antenna probe the probe files stay far below a checkpoint's size.
    case = tmp_path / "case.mat"
    make_case(case, "--te", "--antenna-probes", "1")
    saved = tmp_path / "saved"
    done = run(case, saved, "--checkpoint-every", "1000", threads=2)
    assert done.returncode == 0, done.stdout
    before = (saved / "checkpoint.h5").read_bytes()
    # Below a checkpoint's size, above the snapshot file's and the probe files' by step 1100.
    limit = 500_000

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    stopped = run(case, saved, "--resume", "--checkpoint-every", "50", preexec_fn=limited)
    assert stopped.returncode == 1
    assert last_line(stopped) == ("Error writing checkpoint file checkpoint.h5: File too large. "
                                  "Exiting..."), stopped.stdout
    assert (saved / "checkpoint.h5").read_bytes() == before
    assert not (saved / "checkpoint.h5.partial").exists()


# The same on a full disk: a small file system (tmpfs in a mount namespace of its own) that holds
# the run's files and one checkpoint but not a second beside it.
def test_a_checkpoint_on_a_full_disk_leaves_the_previous_one(tmp_path):
    if subprocess.run(["unshare", "-r", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("no unprivileged mount namespace for a small file system")
    case = tmp_path / "case.mat"
    make_case(case, "--te", "--antenna-probes", "1")
    saved = tmp_path / "saved"
    done = run(case, saved, "--checkpoint-every", "1000", threads=2)
    assert done.returncode == 0, done.stdout
    shutil.copy(case, saved / "case.mat")
    held = sum(os.path.getsize(saved / name) for name in os.listdir(saved))
    size = held + os.path.getsize(saved / "checkpoint.h5") // 2
    script = ('mkdir disk && mount -t tmpfs -o size=%d none disk && cp -p * disk/ 2>/dev/null; '
              'cd disk && "$0" --resume --checkpoint-every 50 case.mat; status=$?; '
              'cp checkpoint.h5 ../after.h5; ls > ../left; exit $status' % size)
    stopped = subprocess.run(["unshare", "-r", "-m", "/bin/sh", "-c", script, TAVREL],
                             cwd=saved, capture_output=True, text=True, timeout=120,
                             env=environment(threads=2))
    assert stopped.returncode == 1, stopped.stdout + stopped.stderr
    assert last_line(stopped) == ("Error writing checkpoint file checkpoint.h5: No space left on "
                                  "device. Exiting..."), stopped.stdout
    assert (saved / "after.h5").read_bytes() == (saved / "checkpoint.h5").read_bytes()
    assert "checkpoint.h5.partial" not in (saved / "left").read_text().split()


@pytest.mark.parametrize("value", ["0", "-3", "x", "2.5", ""])
def test_a_checkpoint_spacing_that_is_not_a_whole_number_above_0_is_refused(cases, tmp_path,
                                                                            value):
    refused = run(cases["--te"] / "case.mat", tmp_path, "--checkpoint-every", value)
    assert refused.returncode == 1
    assert refused.stdout == ('--checkpoint-every takes a whole number of time steps from 1 up, '
                              'not "%s". Exiting...\n' % value)
    assert not (tmp_path / "layer.out").exists()
