"""Each example's script, run again, writes the committed MAT-files and the same figures.

The committed files were made on one machine. numpy picks its exp, sin, power ... kernels by the
processor at run time and glibc picks its libm variants the same way, so on another machine the
values those functions computed (source samples, PML conductivities, figures measured from a run)
differ in their last bits. The files are therefore compared in two parts: everything but the
doubles (element types and sizes, classes, dimensions, names, field names, text) exactly, and the
doubles to a tolerance. Run the suite with NPY_DISABLE_CPU_FEATURES set (see scripts/test.sh) to
see another machine's kernels here.
"""
import json
import math
import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

from conftest import REPO

EXAMPLES = [("dielectric-slab", "slab.py", ["slab", "reference"], "slab"),
            ("lorentz-medium", "lorentz.py", ["lorentz", "reference"], "lorentz"),
            ("scatterer-chain", "chain.py", ["chain"], "chain"),
            ("slab-spectra", "slab_spectra.py", ["slab", "reference"], "slab-spectra")]

MI_DOUBLE, MI_MATRIX, MI_COMPRESSED = 9, 14, 15
CHAR_CLASS = 4  # the class in the low byte of an array's flags

# A value made by a few chained kernels of a few ulp each (about 1e-15 relative) is well inside
# 1e-12; any deliberate change of a case (a constant, a grading, a step, a cell moved) changes
# values by far more. Near a zero crossing of a waveform the error is relative to its peak, so the
# bound scales with the largest magnitude in the same array.
VALUE_RTOL = 1e-12
# The figures come from runs of the regenerated cases: the program is linear in the source, so
# they move by about the same relative amount as the samples (seen: the 15th digit).
FIGURE_RTOL = 1e-9


def _elements(data, at=0, end=None):
    """(type, data) of each data element in data[at:end], small elements included."""
    end = len(data) if end is None else end
    while at < end:
        kind, size = struct.unpack_from("<II", data, at)
        if kind >> 16:  # small element: type and size in one word, data in the next four bytes
            kind, size = kind & 0xFFFF, kind >> 16
            yield kind, data[at + 4:at + 4 + size]
            at += 8
            continue
        yield kind, data[at + 8:at + 8 + size]
        at += 8 + size + (0 if kind == MI_COMPRESSED else -size % 8)


def _json_text(parts):
    """The object a char array's text holds as JSON (the toolkit's case description), else None."""
    flags = parts[0][1] if parts else b""
    if len(parts) != 4 or len(flags) < 4 or struct.unpack_from("<I", flags)[0] & 0xFF != CHAR_CLASS:
        return None
    try:
        tree = json.loads(parts[3][1].decode("utf-8"))
    except ValueError:
        return None
    return tree if isinstance(tree, dict) else None


def _walk(kind, body, exact, doubles, trees, seen):
    """Appends the element's structure and non-double data to exact, its doubles to doubles (one
    array per data element) and the JSON objects its char arrays hold to trees: their numbers are
    compared as numbers, and the text's length goes with them. seen keeps what matrices already
    walked gave: an object map repeats a few structs many times."""
    if kind == MI_COMPRESSED:
        for inner in _elements(zlib.decompress(body)):
            _walk(*inner, exact, doubles, trees, seen)
        return
    if kind != MI_MATRIX:
        exact.append((kind, body))
        return
    if body not in seen:
        ours, values, objects = [], [], []
        parts = list(_elements(body))
        tree = _json_text(parts)
        if tree is not None:
            ours.append(("JSON text", parts[2][1]))  # the variable's name
            objects.append(tree)
        else:
            ours.append(("matrix", len(body)))
            for sub, data in parts:
                if sub == MI_MATRIX:
                    _walk(sub, data, ours, values, objects, seen)
                elif sub == MI_DOUBLE:
                    ours.append(("doubles", len(data)))
                    values.append(np.frombuffer(data, dtype="<f8"))
                else:
                    ours.append((sub, data))
        seen[body] = (ours, values, objects)
    ours, values, objects = seen[body]
    exact.extend(ours)
    doubles.extend(values)
    trees.extend(objects)


def contents(path):
    """A MAT-file as (structure and exact data, all its doubles in file order, the length of each
    double data element, JSON objects)."""
    data = open(path, "rb").read()
    exact, doubles, trees, seen = [], [], [], {}
    for element in _elements(data, 128):  # past the header, which may hold a date
        _walk(*element, exact, doubles, trees, seen)
    lengths = np.array([len(d) for d in doubles], dtype=np.int64)
    values = np.concatenate(doubles) if doubles else np.zeros(0)
    return exact, values, lengths, trees


def assert_same_tree(ours, theirs, where="case description"):
    """JSON trees: the same keys, lengths, strings, integers and booleans; floats to VALUE_RTOL."""
    if isinstance(theirs, float) and isinstance(ours, float):
        assert math.isclose(ours, theirs, rel_tol=VALUE_RTOL, abs_tol=0.0), (where, ours, theirs)
        return
    assert type(ours) is type(theirs), (where, ours, theirs)
    if isinstance(theirs, dict):
        assert list(ours) == list(theirs), where
        for key in theirs:
            assert_same_tree(ours[key], theirs[key], "%s.%s" % (where, key))
    elif isinstance(theirs, list):
        assert len(ours) == len(theirs), where
        for i, (a, b) in enumerate(zip(ours, theirs)):
            assert_same_tree(a, b, "%s[%d]" % (where, i))
    else:
        assert ours == theirs, (where, ours, theirs)


def assert_same_matfile(produced, committed):
    ours, our_values, _, our_trees = contents(produced)
    theirs, values, lengths, their_trees = contents(committed)
    assert ours == theirs, "%s differs from %s in its structure or non-double data" % (
        produced, committed)
    # The largest magnitude of the data element each value belongs to.
    filled = lengths > 0
    starts = np.concatenate([[0], np.cumsum(lengths)[:-1]])[filled]
    peaks = np.repeat(np.maximum.reduceat(np.abs(values), starts), lengths[filled])
    off = np.flatnonzero(np.abs(our_values - values) > VALUE_RTOL * peaks)
    assert off.size == 0, "%d doubles of %s differ, the first (double %d): %r, committed %r" % (
        off.size, committed, off[0], our_values[off[0]], values[off[0]])
    # Integers held as doubles (probe cells, pole counts, flags) are exact on any machine.
    whole = (values == np.round(values)) & (np.abs(values) < 2.0 ** 31)
    np.testing.assert_array_equal(our_values[whole], values[whole])
    assert len(our_trees) == len(their_trees)
    for a, b in zip(our_trees, their_trees):
        assert_same_tree(a, b)


def run_script(args, tmp_path, tavrel=None):
    env = dict(os.environ, TAVREL=tavrel) if tavrel else None
    done = subprocess.run(["/usr/bin/python3", *args], capture_output=True, text=True,
                          timeout=1800, cwd=tmp_path, env=env)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("folder, script, mats, name", EXAMPLES, ids=[e[0] for e in EXAMPLES])
def test_the_example_reproduces_its_files(folder, script, mats, name, tmp_path, tavrel):
    here = os.path.join(REPO, "examples", folder)
    run_script([os.path.join(here, script), "--out-dir", str(tmp_path), "--run-dir",
                str(tmp_path / "run")], tmp_path, tavrel)
    for mat in mats:
        assert_same_matfile(tmp_path / (mat + ".mat"), os.path.join(here, mat + ".mat"))
    committed = json.load(open(os.path.join(here, name + ".json")))
    produced = json.load(open(tmp_path / (name + ".json")))
    assert produced == pytest.approx(committed, rel=FIGURE_RTOL)
    pictures = [p for p in (name + ".png", name + "-snapshot.png")
                if os.path.exists(os.path.join(here, p))]
    for picture in pictures:
        assert (tmp_path / picture).stat().st_size > 10000, picture
        assert os.path.getsize(os.path.join(here, picture)) > 10000


def test_the_quick_start_script_writes_the_committed_case(tmp_path):
    here = os.path.join(REPO, "examples", "basic")
    run_script([os.path.join(here, "make_case.py"), str(tmp_path / "basic.mat")], tmp_path)
    assert_same_matfile(tmp_path / "basic.mat", os.path.join(here, "basic.mat"))


def _with_doubles_changed(path, out, change):
    """A copy of a MAT-file whose double data elements went through change(index, values)."""
    data = open(path, "rb").read()
    pieces, count = [data[:128]], [0]

    def rewrite(kind, body):
        if kind == MI_COMPRESSED:
            inner = b"".join(rewrite(*e) for e in _elements(zlib.decompress(body)))
            packed = zlib.compress(inner)
            return struct.pack("<II", kind, len(packed)) + packed
        if kind == MI_MATRIX:
            inner = b"".join(rewrite(*e) for e in _elements(body))
            return struct.pack("<II", kind, len(inner)) + inner
        if kind == MI_DOUBLE:
            values = change(count[0], np.frombuffer(body, dtype="<f8").copy())
            count[0] += 1
            body = values.astype("<f8").tobytes()
        if len(body) <= 4 and kind != MI_MATRIX:
            return struct.pack("<HH", kind, len(body)) + body.ljust(4, b"\0")
        return struct.pack("<II", kind, len(body)) + body + b"\0" * (-len(body) % 8)

    pieces += [rewrite(*e) for e in _elements(data, 128)]
    open(out, "wb").write(b"".join(pieces))


def _last_bits(index, values):
    """What another machine's kernels do: a few ulp up or down, integers left alone."""
    nudged = values * (1.0 + np.where(np.arange(values.size) % 2, 4e-16, -4e-16))
    return np.where(values == np.round(values), values, nudged)


def _source_sample(index, values):
    if index == 4:  # the source, after delX, delY, delZ, delT: its peak moves by 1e-9
        values[np.argmax(np.abs(values))] *= 1.0 + 1e-9
    return values


def _probe_cell(index, values):
    if index == 6:  # the first probe index matrix, after the source and TE
        values[0] += 1.0
    return values


@pytest.mark.parametrize("change, same", [(_last_bits, True), (_source_sample, False),
                                          (_probe_cell, False)],
                         ids=["last bits", "one sample", "a probe cell"])
def test_the_comparison_forgives_last_bits_only(change, same, tmp_path):
    committed = os.path.join(REPO, "examples", "dielectric-slab", "slab.mat")
    _with_doubles_changed(committed, tmp_path / "changed.mat", change)
    if same:
        assert_same_matfile(tmp_path / "changed.mat", committed)
    else:
        with pytest.raises(AssertionError):
            assert_same_matfile(tmp_path / "changed.mat", committed)
