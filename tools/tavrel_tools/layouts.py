"""Ready layouts of whole cases."""
from .case import Case
from .materials import Dielectric
from .shapes import Slab


def plane_wave(stack, delta, steps, source, mode="TE", nz=None, pml=None, substrate=None,
               clearance=100, reach=None):
    """A plane-wave pulse from the layer world's source row down onto a stack of slabs.

    stack: list of (material, thickness in metres), top first; substrate: a material filling
    everything below the stack (None: vacuum). The stack's top lies 2.5 * clearance cells below
    the source row; probes labelled "above" and "below" lie clearance cells above and below the
    stack. nz (the layer's cells along z) defaults to a height that puts the bottom PML so far
    below that nothing it returns reaches the probes within the run. The wire and antenna
    worlds are the smallest a run accepts. Returns (case, reference) where the reference is the
    same case without the stack and substrate, for measuring reflection and transmission.
    """
    from . import pml as pml_grading
    from .materials import C0
    pml = pml_grading.DEFAULT_THICKNESS if pml is None else pml
    total = sum(t for _, t in stack)
    stack_cells = int(round(total / delta))
    top_gap = int(2.5 * clearance)
    if nz is None:
        # The record lasts steps * dt; a wave covers at most c dt per step. Keep the bottom PML
        # out of reach of the "below" probe for the whole run (there and back).
        reach = int(C0 * steps * Case(delta, 1).dt / delta / 2) + 10 if reach is None else reach
        nz = 2 * pml + 2 + top_gap + stack_cells + clearance + reach
    cases = []
    for with_stack in (True, False):
        case = Case(delta=delta, steps=steps, mode=mode, source=source)
        case.layer.size(10, nz).pml(pml)
        case.wire.size(10, 10)
        case.antenna.size(4, 4, 4)
        source_z = (nz / 2 - pml - 2) * delta  # the frame's origin is the interior's centre
        top = source_z - top_gap * delta
        if with_stack:
            z = top
            for material, thickness in stack:
                case.layer.add(Slab(z - thickness, z), material)
                z -= thickness
            if substrate is not None:
                case.layer.add(Slab(-1.0, z), substrate if not isinstance(substrate, (int, float))
                               else Dielectric(substrate))
        case.layer.probe(position=(0, 0, top + clearance * delta), label="above")
        case.layer.probe(position=(0, 0, top - total - clearance * delta), label="below")
        cases.append(case)
    return tuple(cases)
