"""The MAT-file writer and the way a case is laid out on the grid."""
import numpy as np
import pytest
import scipy.io

from cases import small_case
from tavrel_tools import Case, Dielectric, Lorentz, Slab, matfile


@pytest.mark.parametrize("compress", [False, True])
def test_written_variables_read_back_with_scipy(tmp_path, compress):
    structs = [{"type": "DielectricECell", "epsr": 2.0},
               {"type": "LorentzCell", "numPoles": 2.0, "plasmon": np.array([[1.0, 2.0]]),
                "oscillator": np.array([[3.0, 4.0]]), "damping": np.array([[5.0, 6.0]])}]
    codes = np.zeros((3, 1, 2), dtype=int)
    codes[1, 0, 0] = 1  # element (1, 0, 0) is linear element 1: x runs fastest
    path = tmp_path / "v.mat"
    matfile.savemat(path, {"delX": 1e-9, "source": np.arange(4.0).reshape(1, -1),
                           "probes": np.array([[1.0], [0.0], [2.0]]), "note": "hello",
                           "map": matfile.CellOfStructs(codes, structs)}, compress=compress)
    m = scipy.io.loadmat(path, squeeze_me=False)
    assert m["delX"].shape == (1, 1) and m["delX"][0, 0] == 1e-9
    assert m["source"].shape == (1, 4)
    assert m["probes"].shape == (3, 1)
    assert str(m["note"][0]) == "hello"
    grid = m["map"]
    assert grid.shape == (3, 1, 2)
    lorentz = grid[1, 0, 0][0, 0]
    assert str(lorentz["type"][0]) == "LorentzCell"
    np.testing.assert_array_equal(lorentz["oscillator"], [[3.0, 4.0]])
    assert float(grid[2, 0, 1][0, 0]["epsr"][0, 0]) == 2.0


def test_regions_pml_and_frame():
    case = small_case()
    built = case.build()
    kinds = built.kinds("layer")
    column = kinds[9, 0, :]
    # z PML on both ends of the layer, 8 cells each, and nothing else.
    assert list(column[:8]) == ["PMLCell"] * 8 and list(column[-8:]) == ["PMLCell"] * 8
    assert built.counts["layer"] == (0, 0, 8)
    # The slab of 40 nm is 4 cells of the 10 nm grid, the same in every column (uniform in x).
    codes = built.maps["layer"].codes
    slab = [s.get("epsr") == 2.25 and s["type"] == "DielectricECell"
            for s in built.maps["layer"].structs]
    in_slab = np.array(slab)[codes[:, 0, :]]
    assert (in_slab.sum(axis=1) == 4).all()
    # The sphere at the frame's origin is symmetric about the antenna interior's centre.
    eps4 = np.array([s.get("epsr") == 4.0 for s in built.maps["antenna"].structs])[
        built.maps["antenna"].codes]
    assert eps4.sum() > 0
    assert (eps4 == eps4[::-1, :, :]).all() and (eps4 == eps4[:, :, ::-1]).all()
    # A PML cell continues the permittivity of the region below it.
    c = Case(delta=1e-8, steps=10)
    c.layer.size(18, 40).pml(8)
    c.wire.size(26, 30).pml(4)
    c.antenna.size(10, 10, 10).pml(2)
    c.layer.add(Slab(-1.0, 0.0), Dielectric(4.0))
    b = c.build()
    bottom = b.maps["layer"].structs[b.maps["layer"].codes[0, 0, 0]]
    top = b.maps["layer"].structs[b.maps["layer"].codes[0, 0, 39]]
    assert bottom["type"] == top["type"] == "PMLCell"
    assert bottom["epsr"] == 4.0 and top["epsr"] == 1.0
    # Matched to the medium: the conductivity is scaled by 1 / sqrt(epsr).
    sigma, _ = c.grading.profile(8, "low", 1e-8)
    assert bottom["Sz"] == pytest.approx(sigma[0] / 2.0)


def test_materials_refuse_values_the_program_refuses():
    with pytest.raises(ValueError):
        Dielectric(0.0)
    with pytest.raises(ValueError):
        Dielectric(float("inf"))
    with pytest.raises(ValueError):
        Lorentz([1.0, 2.0], [1.0], [0.0])
    with pytest.raises(ValueError):
        Lorentz([float("nan")], [1.0], [0.0])


def test_the_source_launches_the_requested_amplitude(tmp_path):
    """Samples are scaled so that the plane wave carries the waveform's amplitude in V/m
    (in TM too, where the source adds to Hy); the grid's dispersion at 30 cells per wavelength
    keeps it within 2 %."""
    from tavrel_tools import ModulatedGaussian
    from tavrel_tools.materials import C0
    for mode in ("TE", "TM"):
        c = Case(delta=1e-8, steps=10, mode=mode,
                 source=ModulatedGaussian(f0=C0 / 30e-8, bandwidth=C0 / 60e-8, amplitude=2.0))
        s = c.source_samples()
        expected = 2.0 * 2 * C0 * c.dt / 1e-8 / (1.0 if mode == "TE" else 376.730313668)
        assert np.abs(s).max() <= expected


def test_a_map_laid_cell_by_cell_has_the_builders_pml():
    """Scripts that write object maps themselves (examples/basic, bench) take their layers from
    pml.object_map; those must be the layers a Case lays, cell for cell."""
    from tavrel_tools import pml
    built = small_case().build()
    antenna = built.maps["antenna"]
    vacuum = {"type": "DielectricECell", "epsr": 1.0}
    laid = pml.object_map(antenna.shape, (2, 2, 2), small_case().delta[0], lambda *a: vacuum)
    for index in np.ndindex(*antenna.shape):
        ours, theirs = laid[index], antenna.structs[antenna.codes[index]]
        assert (ours["type"] == "PMLCell") == (theirs["type"] == "PMLCell"), index
        if ours["type"] == "PMLCell":
            assert {k: ours[k] for k in ours} == {k: theirs[k] for k in ours}, index
    with pytest.raises(ValueError):
        pml.DEFAULT.axis(10, 6, 1e-9)


def test_cases_are_saved_compressed_unless_asked_not_to(tmp_path):
    """The first element after the 128-byte header tells: 15 is a compressed element, 14 a
    plain matrix. Both forms hold the same variables."""
    import struct
    case = small_case()
    case.save(tmp_path / "packed.mat")
    case.save(tmp_path / "plain.mat", compress=False)
    kinds = [struct.unpack_from("<I", (tmp_path / name).read_bytes(), 128)[0]
             for name in ("packed.mat", "plain.mat")]
    assert kinds == [matfile.MI_COMPRESSED, matfile.MI_MATRIX]
    assert (tmp_path / "packed.mat").stat().st_size * 5 < (tmp_path / "plain.mat").stat().st_size
    packed, plain = (scipy.io.loadmat(tmp_path / n) for n in ("packed.mat", "plain.mat"))
    np.testing.assert_array_equal(packed["source"], plain["source"])
    assert str(packed["tavrelCase"][0]) == str(plain["tavrelCase"][0])
