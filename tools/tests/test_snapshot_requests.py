"""One table of snapshot requests, run through the toolkit's rules and through tavrel-check: the
toolkit refuses a request exactly when the program does, in the program's words, and save()
writes no file that the program would refuse."""
import os
import subprocess

import numpy as np
import pytest

from cases import small_case
from tavrel_tools import CaseError

CASE_TOOL = os.path.join(os.path.dirname(__file__), "..", "bin", "tavrel-case")


class Raw(dict):
    """A request's struct as written, for what SnapshotRequest itself does not let through."""

    def fields(self):
        return dict(self)


def box(first, last, **more):
    return Raw(world="antenna", components="Ez", every=10.0,
               first=np.array(first, dtype=float).reshape(-1, 1),
               last=np.array(last, dtype=float).reshape(-1, 1), **more)


def request(world="antenna", components="Ez", every=10, **region):
    return dict(world=world, components=components, every=every, **region)


# The small case: layer 18 x 1 x 60, wire 26 x 1 x 30, antenna 10 x 10 x 10, 40 steps.
# (requests: SnapshotRequest arguments or Raw structs, the program's refusal or None)
TABLE = [
    ("whole worlds", [request(components="E H"), request("layer", "Ey", 40)], None),
    ("plane, steps, name", [request("layer", "Ex,Hy", 5, plane=("y", 0), start=3, stop=40,
                                    name="mid_1")], None),
    ("box to the far corner", [request(box=((0, 0, 0), (9, 9, 9)))], None),
    ("a name that is no name", [request(name="1st")],
     'Snapshot 1 (snapshot1) of snapshots: name "1st" must be letters, digits and underscores, '
     'starting with a letter.'),
    ("a long name, cut", [request(name="a" * 45 + "-")],
     'Snapshot 1 (snapshot1) of snapshots: name "%s..." must be letters, digits and '
     'underscores, starting with a letter.' % ("a" * 40)),
    ("a name twice", [request(name="a"), request("wire", name="a")],
     "Snapshot 2 (a) of snapshots: snapshot 1 has the same name."),
    ("a name the default takes", [request(name="snapshot2"), request("wire")],
     "Snapshot 2 (snapshot2) of snapshots: snapshot 1 has the same name."),
    ("no world", [Raw(components="Ez", every=10.0)],
     "Snapshot 1 (snapshot1) of snapshots: field world is missing."),
    ("world in capitals", [Raw(world="Layer", components="Ez", every=10.0)],
     'Snapshot 1 (snapshot1) of snapshots: world "Layer" is not layer, wire or antenna.'),
    ("unknown component", [request(components="Ew")],
     'Snapshot 1 (snapshot1) of snapshots: components "Ew": Ew is not one of Ex Ey Ez Hx Hy '
     'Hz, E or H.'),
    ("a component twice", [request(components="Ey, E")],
     'Snapshot 1 (snapshot1) of snapshots: components "Ey, E" names Ey twice.'),
    ("only separators", [request(components=" , ")],
     'Snapshot 1 (snapshot1) of snapshots: components " , " names no component.'),
    ("empty components", [request(components="")],
     "Snapshot 1 (snapshot1) of snapshots: field components is missing."),
    ("plane and box", [box((0, 0, 0), (1, 1, 1), plane="z", index=2.0)],
     "Snapshot 1 (snapshot1) of snapshots: gives both a plane and a box (first, last); give "
     "one of them."),
    ("index without plane", [Raw(world="antenna", components="Ez", every=10.0, index=2.0)],
     "Snapshot 1 (snapshot1) of snapshots: field index is given without plane."),
    ("first without last", [Raw(world="antenna", components="Ez", every=10.0,
                                first=np.zeros((3, 1)))],
     "Snapshot 1 (snapshot1) of snapshots: field first is given without last."),
    ("plane w", [Raw(world="antenna", components="Ez", every=10.0, plane="w", index=2.0)],
     'Snapshot 1 (snapshot1) of snapshots: plane "w" is not x, y or z.'),
    ("plane without index", [Raw(world="antenna", components="Ez", every=10.0, plane="z")],
     "Snapshot 1 (snapshot1) of snapshots: plane z has no index."),
    ("plane index not whole", [request(plane=("z", 2.5))],
     "Snapshot 1 (snapshot1) of snapshots: index must be a whole number, not 2.5."),
    ("plane outside a 10-cell world", [request(plane=("z", 10))],
     "Snapshot 1 (snapshot1) of snapshots: plane z = 10 is outside the world's z = 0 .. 9."),
    ("plane outside a 20-cell world", [request("wire", "Hy", plane=("z", 30))],
     "Snapshot 1 (snapshot1) of snapshots: plane z = 30 is outside the world's z = 0 .. 29."),
    ("y plane of a 2-D world", [request("layer", "Ey", plane=("y", 1))],
     "Snapshot 1 (snapshot1) of snapshots: plane y = 1 is outside the world's y = 0 .. 0 (a "
     "2-D world has y = 0 only)."),
    ("box past the world", [request(box=((0, 0, 0), (9, 9, 10)))],
     "Snapshot 1 (snapshot1) of snapshots: last z = 10 is outside the world's z = 0 .. 9."),
    ("box below zero", [request(box=((0, -1, 0), (9, 9, 9)))],
     "Snapshot 1 (snapshot1) of snapshots: first y = -1 is outside the world's y = 0 .. 9."),
    ("box inside out", [request(box=((5, 0, 0), (4, 9, 9)))],
     "Snapshot 1 (snapshot1) of snapshots: first x = 5 is after last x = 4."),
    ("box corner of two numbers", [box((0, 0), (1, 1, 1))],
     "Snapshot 1 (snapshot1) of snapshots: field first holds 2 numbers, not 3 (x, y, z)."),
    ("box corner not whole", [box((1.5, 0, 0), (2, 2, 2))],
     "Snapshot 1 (snapshot1) of snapshots: first x must be a whole number, not 1.5."),
    ("every 0", [request(every=0)],
     "Snapshot 1 (snapshot1) of snapshots: every must be at least 1, not 0."),
    ("every not whole", [request(every=2.5)],
     "Snapshot 1 (snapshot1) of snapshots: every must be a whole number, not 2.5."),
    ("every of two numbers", [Raw(world="antenna", components="Ez", every=np.array([[1.0, 2]]))],
     "Snapshot 1 (snapshot1) of snapshots: field every holds 2 numbers, not one."),
    ("start 0", [request(start=0)],
     "Snapshot 1 (snapshot1) of snapshots: start must be at least 1, not 0."),
    ("stop past the source", [request(stop=41)],
     "Snapshot 1 (snapshot1) of snapshots: stop 41 is beyond the source length, 40."),
    ("start after stop", [request(start=30, stop=20)],
     "Snapshot 1 (snapshot1) of snapshots: start 30 is after stop 20."),
    ("every past the run", [request(every=50)],
     "Snapshot 1 (snapshot1) of snapshots: start 50 (every, by default) is after stop 40 (the "
     "source length, by default)."),
    ("the second of two", [request(), request(components="Hq", name="late")],
     'Snapshot 2 (late) of snapshots: components "Hq": Hq is not one of Ex Ey Ez Hx Hy Hz, E '
     'or H.'),
]


def case_with(requests):
    case = small_case()
    for r in requests:
        if isinstance(r, Raw):
            case.snapshots.append(r)
        else:
            case.snapshot(**r)
    return case


@pytest.mark.parametrize("requests, refusal", [row[1:] for row in TABLE],
                         ids=[row[0] for row in TABLE])
def test_the_toolkit_refuses_a_snapshot_request_as_the_program_does(requests, refusal, tmp_path,
                                                                    tavrel_check):
    case = case_with(requests)
    # The toolkit's own rules, without the program.
    assert case.check(program=False).refusals == ([refusal] if refusal else [])

    # The program, on the file written anyway.
    case.save(tmp_path / "written.mat", check=False)
    done = subprocess.run([tavrel_check, str(tmp_path / "written.mat")], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    last = done.stdout.strip().splitlines()[-1]
    if refusal is None:
        assert done.returncode == 0, done.stdout
        case.save(tmp_path / "case.mat", program=tavrel_check)
        # Checked under a temporary name, the file gets the permissions of one written directly.
        assert (tmp_path / "case.mat").stat().st_mode == (tmp_path / "written.mat").stat().st_mode
        assert sorted(p.name for p in tmp_path.iterdir()) == ["case.mat", "written.mat"]
        return
    assert done.returncode == 1 and last == refusal + " Exiting...", done.stdout

    # save() writes nothing, and leaves an earlier file as it was.
    (tmp_path / "case.mat").write_bytes(b"earlier")
    with pytest.raises(CaseError) as raised:
        case.save(tmp_path / "case.mat", program=tavrel_check)
    assert raised.value.problems == [refusal]
    assert (tmp_path / "case.mat").read_bytes() == b"earlier"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["case.mat", "written.mat"]


def test_check_and_save_take_the_programs_refusal_in_its_words(tmp_path):
    """Whatever the toolkit's rules let through, the program has the last word: a stand-in
    checker that refuses the file as the program does."""
    fake = tmp_path / "tavrel-check"
    fake.write_text("#!/bin/sh\necho 'Reading file...'\necho 'Something new. Exiting...'\n"
                    "exit 1\n")
    fake.chmod(0o755)
    case = small_case()
    report = case.check(program=fake)
    assert report.refusals == ["tavrel-check: Something new."] and report.checker == str(fake)
    assert case.check(program=False).ok and case.check(program=False).checker is None
    with pytest.raises(CaseError):
        case.save(tmp_path / "case.mat", program=fake)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["tavrel-check"]
    case.save(tmp_path / "case.mat", program=fake, check=False)
    assert (tmp_path / "case.mat").exists()


def test_tavrel_case_writes_no_case_with_a_refused_snapshot(tmp_path, tavrel_check):
    done = subprocess.run([CASE_TOOL, "plane-wave", "-o", "slab.mat", "--slab", "2:100e-9",
                           "--steps", "100", "--snapshot", "layer:Ew:10"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, TAVREL_CHECK=tavrel_check))
    assert done.returncode == 1
    assert ('refused: Snapshot 1 (snapshot1) of snapshots: components "Ew": Ew is not one of '
            'Ex Ey Ez Hx Hy Hz, E or H.') in done.stderr
    assert not (tmp_path / "slab.mat").exists()
