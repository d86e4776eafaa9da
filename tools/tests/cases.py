"""Small cases the tests share."""
from tavrel_tools import Case, Dielectric, ModulatedGaussian, Slab, Sphere

DELTA = 10e-9


def small_case(mode="TE", steps=40):
    """A complete run that tavrel accepts: vacuum layer with a slab, PML everywhere it belongs."""
    c = Case(delta=DELTA, steps=steps, mode=mode,
             source=ModulatedGaussian(f0=1.5e15, bandwidth=1.5e15))
    c.layer.size(18, 60).pml(8)
    c.wire.size(26, 30).pml(4)
    c.antenna.size(10, 10, 10).pml(2)
    c.layer.add(Slab(-60e-9, -20e-9), Dielectric(2.25))
    c.antenna.add(Sphere((0, 0, 0), 20e-9), Dielectric(4.0))
    c.layer.probe(position=(0, 0, 50e-9), label="above")
    c.layer.probe(index=(9, 0, 12), label="below")
    c.wire.probe(index=(13, 0, 15))
    c.antenna.probe(index=(5, 5, 5), label="centre")
    c.antenna.probe(index=(3, 5, 7))
    return c
