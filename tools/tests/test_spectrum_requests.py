"""Spectrum requests: the "spectra" variable as the case builder writes it, the command line's
--dft and --flux, and the builder's refusals."""
import os
import subprocess

import numpy as np
import pytest
import scipy.io

from cases import small_case
from tavrel_tools.spectrum_request import SpectrumRequest, parse_dft, parse_flux

CASE_TOOL = os.path.join(os.path.dirname(__file__), "..", "bin", "tavrel-case")


@pytest.mark.parametrize("compact", [None, True], ids=["whole-maps", "compact-maps"])
def test_the_spectra_variable_holds_what_was_asked_for(tmp_path, compact):
    case = small_case()
    case.dft("antenna", "E Hz", [3e14, 1e14], box=((1, 2, 3), (4, 5, 6)), name="box")
    case.dft("layer", ["Ey", "Hx"], 2e14, plane=("y", 0))
    case.flux("layer", "z", 40, np.linspace(1e14, 5e14, 5), name="below")
    case.flux("antenna", "x", 3, [2e14], box=((3, 1, 1), (3, 8, 8)))
    case.save(tmp_path / "case.mat", program=False, compact=compact)
    spectra = scipy.io.loadmat(tmp_path / "case.mat", squeeze_me=False)["spectra"]
    assert spectra.shape == (1, 4)

    def element(k):
        e = spectra[0, k][0, 0]
        return {name: e[name] for name in e.dtype.names}

    box, plane, below, window = (element(k) for k in range(4))
    assert sorted(box) == ["components", "first", "frequencies", "kind", "last", "name",
                           "world"]
    assert (str(box["kind"][0]), str(box["world"][0]), str(box["components"][0]),
            str(box["name"][0])) == ("fields", "antenna", "E Hz", "box")
    # Frequencies as given, in their order; corners as 3 x 1 columns of doubles.
    assert box["frequencies"].shape == (1, 2) and list(box["frequencies"][0]) == [3e14, 1e14]
    assert box["first"].shape == (3, 1) and box["first"].dtype == np.float64
    assert list(box["first"].ravel()) == [1, 2, 3] and list(box["last"].ravel()) == [4, 5, 6]
    assert sorted(plane) == ["components", "frequencies", "index", "kind", "plane", "world"]
    assert str(plane["components"][0]) == "Ey Hx" and float(plane["index"][0, 0]) == 0.0
    # A flux has no components field at all: an empty one would still be a field given.
    assert sorted(below) == ["frequencies", "index", "kind", "name", "plane", "world"]
    assert (str(below["kind"][0]), str(below["plane"][0]), float(below["index"][0, 0])) == (
        "flux", "z", 40.0)
    assert list(below["frequencies"][0]) == list(np.linspace(1e14, 5e14, 5))
    assert list(window["first"].ravel()) == [3, 1, 1] and list(window["last"].ravel()) == [3, 8, 8]


def test_a_case_without_spectra_has_no_variable(tmp_path):
    small_case().save(tmp_path / "case.mat", program=False)
    assert "spectra" not in [n for n, _, _ in scipy.io.whosmat(tmp_path / "case.mat")]


@pytest.mark.parametrize("text, expected", [
    ("layer:Ey:2e14..4e14/3", dict(kind="fields", world="layer", components="Ey",
                                   frequencies=[2e14, 3e14, 4e14])),
    ("antenna:Ex,Hy:3e14,1e14:z=4:mid", dict(kind="fields", world="antenna",
                                             components="Ex Hy", frequencies=[3e14, 1e14],
                                             plane="z", index=4.0, name="mid")),
])
def test_the_command_lines_dft(text, expected):
    fields = parse_dft(text).fields()
    fields["frequencies"] = list(fields["frequencies"].ravel())
    assert fields == expected


def test_the_command_lines_flux():
    fields = parse_flux("layer:z=40:1e14..5e14/5:below").fields()
    assert (fields["kind"], fields["plane"], fields["index"], fields["name"]) == (
        "flux", "z", 40.0, "below")
    assert list(fields["frequencies"].ravel()) == list(np.linspace(1e14, 5e14, 5))


@pytest.mark.parametrize("parse, text, words", [
    (parse_dft, "layer:Ey", "a DFT is WORLD:COMPONENTS:FREQUENCIES"),
    (parse_dft, "layer:Ey:1e14..2e14", "frequencies are START..STOP/N"),
    (parse_dft, "layer:Ey:3e14:z40", "a DFT's plane is AXIS=INDEX"),
    (parse_flux, "layer:w=4:3e14", "a flux's plane is AXIS=INDEX"),
    (parse_flux, "layer:z=4:3e14:1st", "a flux's NAME is letters"),
    (parse_flux, "planet:z=4:3e14", "world must be one of layer, wire, antenna"),
])
def test_the_command_line_refuses_a_malformed_request(parse, text, words):
    with pytest.raises(ValueError, match=words.replace(".", r"\.").replace("/", "/")):
        parse(text)


def test_tavrel_case_puts_the_spectra_in_the_case_and_its_reference(tmp_path):
    done = subprocess.run([CASE_TOOL, "plane-wave", "-o", "slab.mat", "--reference", "ref.mat",
                           "--slab", "2:100e-9", "--steps", "100", "--flux",
                           "layer:z=40:1e14..5e14/5:below", "--dft", "layer:Ey:3e14"],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, TAVREL_CHECK="/nonexistent"))
    assert done.returncode == 0, done.stderr
    for name in ("slab.mat", "ref.mat"):
        spectra = scipy.io.loadmat(tmp_path / name)["spectra"]
        assert [str(spectra[0, k][0, 0]["kind"][0]) for k in range(2)] == ["fields", "flux"]
    bad = subprocess.run([CASE_TOOL, "plane-wave", "-o", "x.mat", "--flux", "layer:z=4"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert bad.returncode == 2 and "a flux is WORLD:AXIS=INDEX:FREQUENCIES" in bad.stderr


def raw(**fields):
    """A request's struct as written, for what SpectrumRequest itself does not let through."""
    class Raw(dict):
        def fields(self):
            return dict(self)
    return Raw(**fields)


def flux(index=20, plane="z", world="layer", **more):
    return SpectrumRequest("flux", world, [3e14], plane=(plane, index), **more)


def dft(world="antenna", components="Ez", **more):
    return SpectrumRequest("fields", world, [3e14], components=components, **more)


# The small case: layer 18 x 1 x 60, wire 26 x 1 x 30, antenna 10 x 10 x 10; delT 19.07 as, so
# the highest frequency is 1/(2 delT) = 2.6e16 Hz.
P = "Spectrum 1 (spectrum1) of spectra: "
TABLE = [
    ("fields and flux that fit", [dft(box=((0, 0, 0), (9, 9, 9))), dft("layer", "E H"),
                                  flux(), flux(1, "x", "antenna", box=((1, 2, 3), (1, 9, 9))),
                                  flux(59)], None),
    ("a name twice", [flux(name="up"), dft(name="up")],
     "Spectrum 2 (up) of spectra: spectrum 1 has the same name."),
    ("a name the default takes", [flux(name="spectrum2"), flux()],
     "Spectrum 2 (spectrum2) of spectra: spectrum 1 has the same name."),
    ("a name that is no name", [flux(name="2nd")],
     P + 'name "2nd" must be letters, digits and underscores, starting with a letter.'),
    ("no kind", [raw(world="layer", frequencies=3e14, plane="z", index=3.0)],
     P + "field kind is missing."),
    ("an unknown kind", [raw(kind="power", world="layer", frequencies=3e14)],
     P + 'kind "power" is not fields or flux.'),
    ("a frequency too high", [SpectrumRequest("flux", "layer", [1e14, 3e16], plane=("z", 5))],
     P + "frequency 2, 3e+16 Hz, is not below 1/(2 delT) = 2.62250388387662e+16 Hz, the "
     "highest frequency the time step samples."),
    ("a negative frequency", [SpectrumRequest("flux", "layer", [-1.0], plane=("z", 5))],
     P + "frequency 1, -1 Hz, is below 0."),
    ("a frequency not a number", [SpectrumRequest("fields", "layer", [1e14, np.nan],
                                                  components="Ey")],
     P + "frequency 2 is nan, not a finite number."),
    ("no frequencies", [raw(kind="flux", world="layer", plane="z", index=3.0,
                            frequencies=np.zeros((1, 0)))], P + "field frequencies is missing."),
    ("a flux with components", [raw(kind="flux", world="layer", frequencies=3e14, plane="z",
                                    index=3.0, components="Ey")],
     P + "a flux request takes no components: it uses the plane's in-plane E and H."),
    ("a flux without a plane", [raw(kind="flux", world="layer", frequencies=3e14)],
     P + "field plane is missing."),
    ("a flux on index 0", [flux(0)],
     P + "a flux plane lies at z = 1 or above, not z = 0: it takes its H from the cells on both "
     "sides of it."),
    ("a flux across a 2-D world's y", [flux(0, "y")],
     P + "a flux plane in a 2-D world (y = 0 only) is an x or a z plane, not y."),
    ("a flux plane outside", [flux(60)],
     P + "plane z = 60 is outside the world's z = 0 .. 59."),
    ("a flux rectangle off its plane", [flux(5, "x", "antenna", box=((5, 0, 0), (6, 9, 9)))],
     P + "last x = 6 does not lie on the plane x = 5."),
    ("a flux rectangle past the world", [flux(5, "x", "antenna", box=((5, 0, 0), (5, 10, 9)))],
     P + "last y = 10 is outside the world's y = 0 .. 9."),
    ("fields without components", [raw(kind="fields", world="layer", frequencies=3e14)],
     P + "field components is missing."),
    ("an unknown component", [dft(components="Ew")],
     P + 'components "Ew": Ew is not one of Ex Ey Ez Hx Hy Hz, E or H.'),
    ("fields on a plane and a box", [raw(kind="fields", world="antenna", frequencies=3e14,
                                         components="Ez", plane="z", index=1.0,
                                         first=np.zeros((3, 1)), last=np.ones((3, 1)))],
     P + "gives both a plane and a box (first, last); give one of them."),
    ("fields box past the world", [dft(box=((0, 0, 0), (9, 9, 10)))],
     P + "last z = 10 is outside the world's z = 0 .. 9."),
    ("fields box inside out", [dft(box=((5, 0, 0), (4, 9, 9)))],
     P + "first x = 5 is after last x = 4."),
    ("fields plane index not whole", [dft(plane=("z", 2.5))],
     P + "index must be a whole number, not 2.5."),
    ("the second of two", [flux(), dft("wire", "Hq", name="late")],
     'Spectrum 2 (late) of spectra: components "Hq": Hq is not one of Ex Ey Ez Hx Hy Hz, E or '
     'H.'),
]


@pytest.mark.parametrize("requests, refusal", [row[1:] for row in TABLE],
                         ids=[row[0] for row in TABLE])
def test_the_builder_refuses_a_spectrum_request_as_the_program_does(requests, refusal, tmp_path,
                                                                    tavrel_check):
    case = small_case()
    case.spectra.extend(requests)
    # The toolkit's own rules, without the program.
    assert case.check(program=False).refusals == ([refusal] if refusal else [])
    # The program, on the file written anyway.
    case.save(tmp_path / "written.mat", check=False)
    done = subprocess.run([tavrel_check, str(tmp_path / "written.mat")], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    if refusal is None:
        assert done.returncode == 0, done.stdout
    else:
        last = done.stdout.strip().splitlines()[-1]
        assert done.returncode == 1 and last == refusal + " Exiting...", done.stdout
