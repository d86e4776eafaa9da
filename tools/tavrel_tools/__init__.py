"""Tools for tavrel users: build a case and write its MAT-file, read the probe files, plot.

    from tavrel_tools import Case, Dielectric, Lorentz, Slab, Sphere, ModulatedGaussian
"""
from .case import Case, CaseError, Report
from .materials import C0, EPS0, ETA0, MU0, Dielectric, Lorentz, Vacuum
from .pml import Grading
from .pulse import ModulatedGaussian, Samples
from .reader import Output, OutputError, load_case, read_output
from .shapes import Box, Cylinder, Everywhere, Slab, Sphere

__all__ = ["Case", "CaseError", "Report", "Dielectric", "Lorentz", "Vacuum", "Grading",
           "ModulatedGaussian", "Samples", "Output", "OutputError", "load_case", "read_output",
           "Box", "Cylinder", "Everywhere", "Slab", "Sphere", "C0", "EPS0", "ETA0", "MU0"]
