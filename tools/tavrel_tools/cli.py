"""The command-line tools tavrel-case and tavrel-plot."""
import argparse
import sys
import warnings

from .case import CaseError
from .layouts import plane_wave
from .materials import Dielectric, Lorentz
from .pulse import ModulatedGaussian
from .snapshot_request import parse_cli as parse_snapshot
from .spectrum_request import parse_dft, parse_flux


def _warn_to_stderr():
    warnings.showwarning = lambda message, *a, **k: print("warning: %s" % message, file=sys.stderr)


# ----------------------------------------------------------------------------- tavrel-case

def plane_wave_cases(args):
    """The case with the stack and its vacuum reference (layouts.plane_wave)."""
    layers = []
    for layer_text in args.slab or []:
        epsr, thickness = (float(v) for v in layer_text.split(":"))
        layers.append((Dielectric(epsr), thickness))
    for layer_text in args.lorentz or []:
        wp, w0, gamma, thickness = (float(v) for v in layer_text.split(":"))
        layers.append((Lorentz([wp], [w0], [gamma]), thickness))
    source = ModulatedGaussian(f0=args.f0, bandwidth=args.bandwidth or args.f0)
    substrate = Dielectric(args.substrate) if args.substrate else None
    cases = plane_wave(layers, delta=args.delta, steps=args.steps, source=source,
                       mode=args.mode, pml=args.pml, substrate=substrate, clearance=args.gap)
    for text in args.snapshot or []:  # the case itself; its reference is for the probes
        cases[0].snapshots.append(parse_snapshot(text))
    # Spectra go into both: the reference's are the incident field that the two-run method
    # divides by (transmission) and subtracts (reflection).
    for case in cases:
        case.spectra.extend([parse_dft(text) for text in args.dft or []] +
                            [parse_flux(text) for text in args.flux or []])
    return cases


def _snapshot_argument(text):
    try:
        parse_snapshot(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e))
    return text


def _checked_by(parse):
    def argument(text):
        try:
            parse(text)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e))
        return text
    return argument


def _add_plane_wave_arguments(p):
    p.add_argument("-o", "--output", required=True, help="the MAT-file to write")
    p.add_argument("--reference", help="also write this MAT-file: the same case in vacuum, for "
                   "measuring reflection and transmission")
    p.add_argument("--mode", choices=("TE", "TM"), default="TE")
    p.add_argument("--delta", type=float, default=5e-9, help="grid step, m (default 5e-9)")
    p.add_argument("--f0", type=float, default=3e14,
                   help="pulse centre frequency, Hz (default 3e14)")
    p.add_argument("--bandwidth", type=float, help="pulse width at half amplitude, Hz "
                   "(default: f0)")
    p.add_argument("--steps", type=int, default=4000, help="time steps (default 4000)")
    p.add_argument("--slab", action="append", metavar="EPSR:THICKNESS",
                   help="a dielectric slab, thickness in m; repeat for a stack, top first")
    p.add_argument("--lorentz", action="append", metavar="WP:W0:GAMMA:THICKNESS",
                   help="a one-pole Lorentz slab (rad/s, rad/s, 1/s, m)")
    p.add_argument("--substrate", type=float, help="epsr of a half-space below the stack")
    p.add_argument("--gap", type=int, default=100,
                   help="cells between the stack and each probe (default 100)")
    p.add_argument("--pml", type=int, default=20, help="PML thickness in cells (default 20)")
    p.add_argument("--snapshot", action="append", type=_snapshot_argument, metavar="WORLD:COMPONENTS:EVERY[:AXIS=INDEX]",
                   help="field snapshots written by the run to snapshots.h5, e.g. layer:Ey:40 "
                   "(the whole layer world every 40 steps) or antenna:Ez,Hy:10:z=2 (a plane); "
                   "repeat for more series")
    p.add_argument("--dft", action="append", type=_checked_by(parse_dft),
                   metavar="WORLD:COMPONENTS:FREQUENCIES[:AXIS=INDEX[:NAME]]",
                   help="the Fourier transform of field components, summed by the run and "
                   "written to spectra.h5, e.g. layer:Ey:2e14..4e14/21 (21 frequencies, the "
                   "whole layer world) or layer:Ey:3e14,4e14:y=0:mid; in the case and its "
                   "reference; repeat for more")
    p.add_argument("--flux", action="append", type=_checked_by(parse_flux),
                   metavar="WORLD:AXIS=INDEX:FREQUENCIES[:NAME]",
                   help="the power flow through a plane at each frequency, to spectra.h5, e.g. "
                   "layer:z=40:1e14..5e14/41:below; in the case and its reference (tavrel-plot "
                   "flux takes R and T from the two); repeat for more")
    p.add_argument("--compress", action="store_true", default=True,
                   help="zlib-compress the variables (the default)")
    p.add_argument("--no-compress", dest="compress", action="store_false",
                   help="write the variables uncompressed")
    p.add_argument("--compact", action="store_const", const=True, default=None,
                   help="write every object map as M_materials and M_index (the compact form); "
                   "without it only a map too large for a MAT-file variable is written so")


def _save(case, path, compress, compact=None):
    try:
        built = case.save(path, compress=compress, compact=compact)
    except CaseError as e:
        for p in e.problems:
            print("refused: %s" % p, file=sys.stderr)
        return None
    return built


def describe(built, out=sys.stdout):
    c = built.case
    print("mode %s, delta %s m, delT %.6g s (%.3f of the 3-D limit), %d steps" % (
        c.mode, " x ".join("%g" % v for v in c.delta), c.dt, c.dt / c.stability_limit(),
        c.steps), file=out)
    for w in c.worlds:
        counts = built.counts.get(w.role)
        print("%-8s %-17s %4d x %d x %-4d  PML (from the low ends) %s, probes %d" % (
            w.role, w.map_name, *w.shape, counts, len(built.probe_cells.get(w.role, w.probes))),
            file=out)
    if built.alignment:
        a = built.alignment
        print("wire box in layer cells: x %(x0)d..%(x1)d, z %(z0)d..%(z1)d, offsets %(offX)d, "
              "%(offZ)d" % a["wire"], file=out)
        print("antenna box in wire cells: x %(x0)d..%(x1)d, y %(y0)d..%(y1)d, z %(z0)d..%(z1)d, "
              "offsets %(offX)d, %(offY)d, %(offZ)d" % a["antenna"], file=out)
    print(built.report, file=out)


def case_main(argv=None):
    _warn_to_stderr()
    parser = argparse.ArgumentParser(
        prog="tavrel-case", description="Build tavrel cases and check MAT-files before a run.")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("plane-wave", help="a plane wave in the layer world onto a stack of slabs",
                       description="Writes a case whose layer world sends a plane-wave pulse "
                       "down onto a stack of slabs, with probes above and below it (labelled "
                       "'above' and 'below'); the layer is tall enough that its bottom PML "
                       "returns nothing to the probes within the run. The wire and antenna "
                       "worlds are small and empty.")
    _add_plane_wave_arguments(p)
    c = sub.add_parser("check", help="check a MAT-file with the program, before running it",
                       description="Runs tavrel-check, which reads, builds, closes, checks and "
                       "aligns the three worlds as a run does (no step, no file), and shows its "
                       "messages; exit status 0 when tavrel would run the file, 1 with the "
                       "program's message when it would not. On a file it accepts, the "
                       "toolkit's own warnings follow on standard error: probes in a PML, "
                       "fields that will not have decayed by the last step, PML thicknesses "
                       "that differ between the sides of an axis, a wire box that reaches the "
                       "layer's source row. tavrel-check is looked for in $TAVREL_CHECK, beside "
                       "$TAVREL, on PATH, in the bin folder beside these tools (PREFIX/bin, a "
                       "venv's bin) and in the build folders of their source tree; exit status "
                       "2 when it is not found.")
    c.add_argument("matfile")
    args = parser.parse_args(argv)

    if args.command == "plane-wave":
        case, reference = plane_wave_cases(args)
        built = _save(case, args.output, args.compress, args.compact)
        if built is None:
            return 1
        describe(built)
        if args.reference and _save(reference, args.reference, args.compress,
                                    args.compact) is None:
            return 1
        return 0
    return check(args.matfile)


def check(path):
    """tavrel-case check: tavrel-check's output and status, and the toolkit's warnings."""
    from . import filecheck
    try:
        done = filecheck.run_checker(path)
    except OSError as e:
        print("tavrel-case check: cannot run the program's checker: %s" % e, file=sys.stderr)
        return 2
    sys.stdout.flush()
    sys.stdout.buffer.write(done.stdout)
    sys.stdout.flush()
    sys.stderr.buffer.write(done.stderr)
    sys.stderr.flush()
    if done.returncode < 0:
        print("tavrel-case check: tavrel-check was ended by signal %d" % -done.returncode,
              file=sys.stderr)
        return 1
    if done.returncode == 0:
        for w in filecheck.file_warnings(path):
            print("warning: %s" % w, file=sys.stderr)
    return done.returncode


# ----------------------------------------------------------------------------- tavrel-plot

def plot_main(argv=None):
    from .plot_cli import main
    return main(argv)


if __name__ == "__main__":
    sys.exit(case_main())
