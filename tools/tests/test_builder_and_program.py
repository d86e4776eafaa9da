"""The builder's checks against the program itself: every case the builder refuses, tavrel
refuses too (exit status 1 with its message); a case it accepts, tavrel reads with the sizes and
PML counts the builder computed."""
import re
import warnings

import numpy as np
import pytest

from cases import small_case
from tavrel_tools import CaseError, Dielectric, Slab
from tavrel_tools.pulse import Samples


def too_narrow_layer(c):
    c.layer.size(10, 60)


def odd_difference(c):
    c.wire.size(27, 30)


def pml_on_wire_box(c):
    c.wire.size(18, 30)


def pml_on_antenna_box(c):
    c.antenna.pml(4, faces=("+x",))


def layer_without_source_row(c):
    c.layer.size(18, 6)
    c.layer.probes.clear()  # they would lie outside and be refused first


def probe_outside(c):
    c.layer.probe(index=(18, 0, 3))


def single_sample(c):
    c.steps = 1


def zero_time_step(c):
    c.dt = 0.0


def negative_grid_step(c):
    c.delta = (c.delta[0], -c.delta[1], c.delta[2])


def sample_not_a_number(c):
    c.source = Samples([0.0] * 6 + [float("nan")] + [0.0] * (c.steps - 7))


REFUSALS = [
    # (change, words in the builder's refusal, words in tavrel's message)
    (too_narrow_layer, "spans x = 0 .. 10 of the layer world", "needs layer cell x = 10"),
    (odd_difference, "cannot be centred along x", "Broken symmetry"),
    (pml_on_wire_box, "wire world: cell (14, 0,", "addJy("),
    (pml_on_antenna_box, "antenna world: cell (6,", "not defined in this cell"),
    (layer_without_source_row, "too thin for its source row", "leaving no row for the source"),
    (probe_outside, "probe p2 at cell (18, 0, 3) lies outside", "outside the grid"),
    (single_sample, "single sample", "Dimension mismatch for source"),
    (zero_time_step, "delT = 0: tavrel refuses", "Variable delT is 0; it must be a finite"),
    (negative_grid_step, "delY = -1e-08: tavrel refuses", "Variable delY is -1e-08; it must be"),
    (sample_not_a_number, "source: sample 7 (counted from 1) is nan",
     "Variable source holds nan at sample 7 (counted from 1: source(7))"),
]


@pytest.mark.parametrize("change, builder_words, program_words", REFUSALS,
                         ids=[r[0].__name__ for r in REFUSALS])
def test_each_refusal_of_the_builder_is_a_refusal_of_the_program(
        change, builder_words, program_words, tmp_path, run_tavrel):
    case = small_case()
    change(case)
    report = case.check()
    assert not report.ok
    assert any(builder_words in r for r in report.refusals), report.refusals
    with pytest.raises(CaseError):
        case.save(tmp_path / "refused.mat")
    assert not (tmp_path / "refused.mat").exists()

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        case.save(tmp_path / "forced.mat", force=True)
    run = run_tavrel(tmp_path / "forced.mat", tmp_path / "run")
    assert run.status == 1, run.stdout
    assert program_words in run.stdout


def test_an_accepted_case_is_read_with_the_builders_sizes_and_counts(tmp_path, run_tavrel):
    case = small_case()
    built = case.save(tmp_path / "case.mat")
    assert case.check().ok
    run = run_tavrel(tmp_path / "case.mat", tmp_path / "run")
    assert run.status == 0, run.stdout
    sizes = re.findall(r"(\w+) is of size (\d+) (\d+) (\d+)  = (\d+)", run.stdout)
    counts = re.findall(r"Number of PMLs in x-y-z: (\d+) (\d+) (\d+)", run.stdout)
    assert len(sizes) == 3 and len(counts) == 3
    for (name, *dims), pmls, world in zip(sizes, counts, case.worlds):
        assert name == world.map_name
        shape = tuple(int(v) for v in dims[:3])
        assert shape == world.shape and int(dims[3]) == np.prod(shape)
        assert tuple(int(v) for v in pmls) == built.counts[world.role]
    assert "There are 2 output cells in objectMap2DLayer_outputIndices." in run.stdout
    assert "TE = 1 " in run.stdout
    # The probe files hold 48 bytes per probe and step.
    for name, probes in (("layer.out", 2), ("wire.out", 1), ("antenna.out", 2)):
        assert (tmp_path / "run" / name).stat().st_size == 48 * probes * case.steps


def test_a_dielectric_below_zero_permittivity_is_a_warning_of_both(tmp_path, run_tavrel):
    case = small_case()
    case.wire.add(Slab(-40e-9, -20e-9), Dielectric(-2.0))
    report = case.check()
    assert report.ok
    assert any("wire world: a dielectric with epsr = -2, below zero" in w
               for w in report.warnings), report.warnings
    with pytest.warns(UserWarning, match="below zero"):
        case.save(tmp_path / "negative.mat")
    run = run_tavrel(tmp_path / "negative.mat", tmp_path / "run")
    assert run.status == 0, run.stdout
    assert "DielectricECells of the wire world (objectMap2DWire) have epsr below zero" in run.stderr


def test_a_time_step_above_the_stability_limit_is_a_warning_not_a_refusal(tmp_path, run_tavrel):
    case = small_case()
    case.dt = 1.02 * case.stability_limit()
    report = case.check()
    assert report.ok
    assert any("above the 3-D stability limit" in w for w in report.warnings)
    with pytest.warns(UserWarning, match="stability limit"):
        case.save(tmp_path / "fast.mat")
    run = run_tavrel(tmp_path / "fast.mat", tmp_path / "run")
    assert run.status == 0
