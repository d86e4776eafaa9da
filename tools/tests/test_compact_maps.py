"""Object maps in the compact form (M_materials and M_index): the writer's choice of form at the
size limit of a variable, its refusals, the program's run on the result and the readers."""
import os

import numpy as np
import pytest
import scipy.io

from cases import small_case
from tavrel_tools import CaseError, cli, filecheck, mapread, matfile, pml
from tavrel_tools.case import MAP_NAMES
from tavrel_tools.reader import CaseFile

OUTPUTS = ("layer.out", "wire.out", "antenna.out")


def names_in(path):
    return {name: (shape, cls) for name, shape, cls in scipy.io.whosmat(path)}


def element_size(role, form, compress):
    """What the outermost size field of map role must hold in form "whole" or "index"."""
    cells = small_case().build().maps[role]
    name = MAP_NAMES[role]
    data = (matfile._streamed_cell(cells, name) if form == "whole" else
            matfile.compact_variables(name, cells)[1][1])
    return matfile._stored_size(data.size, compress)


@pytest.fixture(scope="module")
def specified_run(tmp_path_factory, tavrel):
    import subprocess
    folder = tmp_path_factory.mktemp("specified")
    small_case().save(folder / "case.mat", compact=False)
    done = subprocess.run([tavrel, str(folder / "case.mat")], cwd=folder, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stdout
    return folder, done.stdout


def largest_map():
    return max(MAP_NAMES, key=lambda role: element_size(role, "whole", False))


def largest_map_limit(compress):
    """A stand-in limit that only the largest map, written element by element, exceeds; and the
    size of the next one."""
    sizes = sorted(element_size(role, "whole", compress) for role in MAP_NAMES)
    return sizes[-1] - 1, sizes[-2]


@pytest.mark.parametrize("how", ["compact", "compact-uncompressed", "at-the-limit"])
def test_a_case_in_the_compact_form_runs_bit_for_bit_as_written_out(
        how, tmp_path, specified_run, run_tavrel, monkeypatch):
    compress = how != "compact-uncompressed"
    if how == "at-the-limit":
        limit, below = largest_map_limit(compress)
        assert below <= limit
        monkeypatch.setattr(matfile, "LIMIT", limit)
        small_case().save(tmp_path / "case.mat")
    else:
        small_case().save(tmp_path / "case.mat", compress=compress, compact=True)
    found = names_in(tmp_path / "case.mat")
    compact = {n for n in MAP_NAMES.values() if n + "_index" in found}
    expected = ({MAP_NAMES[largest_map()]} if how == "at-the-limit" else
                set(MAP_NAMES.values()))
    assert compact == expected
    assert not compact & set(found)  # a map in the compact form is not also written out
    run = run_tavrel(tmp_path / "case.mat", tmp_path)
    assert run.status == 0, run.stdout
    folder, stdout = specified_run
    assert run.stdout.replace(str(tmp_path), "") == stdout.replace(str(folder), "")
    for name in OUTPUTS:
        assert (tmp_path / name).read_bytes() == (folder / name).read_bytes(), name


REFUSALS = [
    # (save options, stand-in limit, words of the refusal)
    ({}, lambda: element_size("layer", "index", True) - 1,
     "objectMap2DLayer is too large for a MAT-file even in the compact form"),
    ({"compress": False}, lambda: element_size("layer", "index", False) - 1,
     "its index of 18 x 1 x 60 uint8 values"),
    ({"compact": False}, lambda: largest_map_limit(True)[0],
     "%s written element by element takes" % MAP_NAMES[largest_map()]),
]


@pytest.mark.parametrize("options, limit, words", REFUSALS)
def test_a_case_too_large_for_any_form_is_refused_and_nothing_is_written(
        tmp_path, monkeypatch, options, limit, words):
    monkeypatch.setattr(matfile, "LIMIT", limit())
    path = tmp_path / "case.mat"
    path.write_bytes(b"an earlier file")
    with pytest.raises(CaseError) as refused:
        small_case().save(path, **options)
    assert len(refused.value.problems) == 1 and "\n" not in refused.value.problems[0]
    assert words in refused.value.problems[0]
    assert path.read_bytes() == b"an earlier file"
    assert os.listdir(tmp_path) == ["case.mat"]


@pytest.mark.parametrize("compress, written", [(False, True), (True, False)])
def test_a_compressed_index_must_fit_at_its_worst(tmp_path, monkeypatch, compress, written):
    """The compressed length is known only once written: the size field must hold what deflate
    can make of the index at worst, a little more than the index itself."""
    cells = matfile.CellOfStructs(np.zeros((40, 40, 40), dtype=int),
                                  [{"type": "DielectricECell", "epsr": 1.0}])
    index = matfile.compact_variables("m", cells)[1][1].size
    monkeypatch.setattr(matfile, "LIMIT", index)
    path = tmp_path / "m.mat"
    if written:
        matfile.savemat(path, {"m": cells}, compress=compress)
        assert set(names_in(path)) == {"m_materials", "m_index"}
        return
    with pytest.raises(matfile.TooLarge, match="takes %d bytes \\(up to %d compressed\\)" % (
            index, matfile.deflate_bound(index))):
        matfile.savemat(path, {"m": cells}, compress=compress)
    assert not path.exists()


def test_the_command_line_refuses_in_words(tmp_path, monkeypatch, capsys):
    monkeypatch.setattr(matfile, "LIMIT", 1000)
    status = cli.case_main(["plane-wave", "-o", str(tmp_path / "case.mat"), "--compact",
                            "--steps", "100"])
    assert status == 1
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and err[0].startswith("refused: objectMap2DLayer is too large")
    assert os.listdir(tmp_path) == []
    monkeypatch.undo()
    assert cli.case_main(["plane-wave", "-o", str(tmp_path / "case.mat"), "--compact",
                          "--steps", "100"]) == 0
    assert {n + "_index" for n in MAP_NAMES.values()} <= set(names_in(tmp_path / "case.mat"))


@pytest.mark.parametrize("count, dtype", [(1, "uint8"), (255, "uint8"), (256, "uint16"),
                                          (65535, "uint16"), (65536, "uint32")])
@pytest.mark.parametrize("chunk", [matfile.CHUNK_BYTES, 24], ids=["one-piece", "many-pieces"])
def test_the_index_is_the_smallest_class_and_column_major(tmp_path, monkeypatch, count, dtype,
                                                         chunk):
    monkeypatch.setattr(matfile, "CHUNK_BYTES", chunk)
    shape = (3, 5, -(-count // 15) + 1)
    codes = np.random.default_rng(count).integers(0, count, size=shape)
    codes.ravel()[:count] = np.arange(count)
    structs = [{"type": "DielectricECell", "epsr": 1.0 + k} for k in range(count)]
    path = tmp_path / "m.mat"
    matfile.savemat(path, {"m": matfile.CellOfStructs(codes, structs)}, compact=True)
    m = scipy.io.loadmat(path)
    assert m["m_index"].dtype == np.dtype(dtype)
    np.testing.assert_array_equal(m["m_index"], codes + 1)
    assert m["m_materials"].shape == (count, 1)
    assert float(m["m_materials"][count - 1, 0]["epsr"][0, 0]) == count


def test_the_readers_see_the_same_maps_in_both_forms(tmp_path):
    small_case().save(tmp_path / "whole.mat", compact=False)
    small_case().save(tmp_path / "compact.mat", compact=True)
    whole, compact = (mapread.variables(tmp_path / n) for n in ("whole.mat", "compact.mat"))
    for name in MAP_NAMES.values():
        a, b = mapread.read_map(whole, name), mapread.read_map(compact, name)
        assert a.shape == b.shape
        np.testing.assert_array_equal(a.codes, b.codes)
        np.testing.assert_array_equal(a.kinds(), b.kinds())
        assert [str(e) for e in a.elements] == [str(e) for e in b.elements]
    assert filecheck.file_warnings(tmp_path / "compact.mat") == filecheck.file_warnings(
        tmp_path / "whole.mat")
    from tavrel_tools.geometry_plot import Geometry
    views = [Geometry(tmp_path / n) for n in ("whole.mat", "compact.mat")]
    for role in MAP_NAMES:
        assert CaseFile(tmp_path / "compact.mat").world_shape(role) == CaseFile(
            tmp_path / "whole.mat").world_shape(role)
        for a, b in zip(views[0].materials[role], views[1].materials[role]):
            np.testing.assert_array_equal(a, b)
        assert views[0].boxes(role) == views[1].boxes(role)


def test_materials_listed_twice_read_as_one(tmp_path):
    """Another writer may list a material twice; the codes still name distinct elements, in the
    order they first appear."""
    vacuum, glass = {"type": "DielectricECell", "epsr": 1.0}, {"type": "DielectricECell",
                                                               "epsr": 2.25}
    listed = np.empty((3, 1), dtype=object)
    listed[0, 0], listed[1, 0], listed[2, 0] = glass, vacuum, dict(glass)
    index = np.array([2, 3, 1, 2], dtype=np.uint8).reshape(2, 1, 2, order="F")
    scipy.io.savemat(tmp_path / "m.mat", {"m_materials": listed, "m_index": index})
    read = mapread.read_map(mapread.variables(tmp_path / "m.mat"), "m")
    np.testing.assert_array_equal(read.codes.ravel(order="F"), [0, 1, 1, 0])
    assert [float(read.numbers(c, "epsr")[0]) for c in range(len(read.elements))] == [1.0, 2.25]


def test_layers_laid_as_whole_arrays_are_those_laid_cell_by_cell():
    """A thick PML has more distinct cells than the interior's codes' class holds."""
    shape, layers = (16, 16, 17), (7, 7, 7)
    glass = {"type": "DielectricECell", "epsr": 2.25}
    interior = np.zeros(shape, dtype=np.uint8)
    interior[8, 8, 8] = 1
    cells = pml.layered_cells(shape, layers, 1e-3, interior, [{"type": "DielectricECell",
                                                               "epsr": 1.0}, glass])
    assert len(cells.structs) > 256
    grid = pml.object_map(shape, layers, 1e-3, lambda x, y, z: glass if (x, y, z) == (8, 8, 8)
                          else {"type": "DielectricECell", "epsr": 1.0})
    for index in np.ndindex(*shape):
        assert cells.structs[cells.codes[index]] == grid[index], index


def test_a_world_past_the_programs_cell_count_is_refused_before_it_is_laid_out():
    case = small_case()
    case.antenna.size(1291, 1291, 1291)  # 2^31 + 1.3 million cells
    report = case.check()
    assert report.refusals == ["antenna world: 2151685171 cells are more than tavrel can index "
                               "(2147483647)"]


def test_the_compact_form_leaves_a_snapshot_request_a_cell_array(tmp_path):
    # Only the worlds' maps take the compact form; a request is a row of structs.
    case = small_case()
    case.snapshot("layer", "Ey", 2)
    case.save(tmp_path / "case.mat", compact=True)
    found = names_in(tmp_path / "case.mat")
    assert "snapshots" in found and "snapshots_index" not in found
    assert scipy.io.loadmat(tmp_path / "case.mat")["snapshots"].dtype == object
