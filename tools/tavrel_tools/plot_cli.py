"""tavrel-plot: pictures of probe files, field snapshots, spectra and a case's geometry."""
import argparse
import sys

from .cli import _warn_to_stderr
from .plotting import MANY, MOST

COMPONENTS = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz")

DESCRIPTION = """Pictures of tavrel's inputs and outputs.
  series, spectrum   probe files (layer.out, wire.out, antenna.out) as PNG plots
  rt                 the layer world's reflection and transmission against theory
  snapshot           a frame of snapshots.h5 as a PNG, or all its frames as a GIF (needs h5py)
  geometry           a case's worlds before a run: materials, PML, TF/SF boxes, probes
  dft                the |E|^2 map of a fields request of spectra.h5 at one frequency
  flux               reflection and transmission from the flux planes of a run and its reference
Run "tavrel-plot COMMAND --help" for each command's options."""


def _probe_list(values):
    """--probe given repeatedly and/or as comma-separated lists."""
    if not values:
        return None
    return [p.strip() for v in values for p in v.split(",") if p.strip()]


def _add_probe_commands(sub):
    for name, text in (("series", "time series of probes"), ("spectrum", "spectra of probes")):
        p = sub.add_parser(name, help=text, description="Plots the %s of one probe file. With "
                           "more than %d probes each probe gets its own panel (up to %d; "
                           "choose others with --probe)." % (text, MANY, MOST))
        p.add_argument("outfile", help="layer.out, wire.out or antenna.out")
        p.add_argument("--case", required=True, help="the MAT-file the run used")
        p.add_argument("-o", "--output", required=True, help="PNG file to write")
        p.add_argument("--component", action="append", choices=COMPONENTS,
                       help="component to plot (repeatable; default: every non-zero one)")
        p.add_argument("--probe", action="append", metavar="LIST",
                       help="probe labels or numbers, comma-separated (repeatable)")
        p.add_argument("--title")
        if name == "spectrum":
            p.add_argument("--normalise", metavar="PROBE",
                           help="divide by the spectrum at PROBE (a label or number; of the "
                           "--reference run when given): dB re the incident field there")
            p.add_argument("--reference", metavar="OUTFILE",
                           help="the same probe file of a run without the structure; without "
                           "--normalise each probe is divided by its own spectrum there")
            p.add_argument("--reference-case", help="the reference run's MAT-file (default: "
                           "--case)")


def _add_rt_command(sub):
    r = sub.add_parser("rt", help="reflection and transmission of the layer world's stack",
                       description="Compares the layer world's reflection and transmission, "
                       "from a run and a reference run in vacuum (probes 'above' and 'below'), "
                       "with the analytic curves of the stack held in the run's object map.")
    r.add_argument("--run", required=True, help="folder of the run with the structure")
    r.add_argument("--reference", required=True, help="folder of the reference run")
    r.add_argument("--case", required=True, help="the MAT-file of the run with the structure")
    r.add_argument("--reference-case", help="the reference run's MAT-file (default: --case)")
    r.add_argument("-o", "--output", required=True, help="PNG file to write")
    r.add_argument("--title")


SNAPSHOT_DESCRIPTION = """\
Draws one component of one series of a snapshot file (snapshots.h5, written
by a run whose case has the 'snapshots' variable) on a plane: the colour is
the field in V/m or A/m, the axes the world's x, y, z in nm, um or mm as its
size suggests (cell index times grid step, plus the component's Yee offset),
the title the step and the time. A series that is a box is cut by --slice
(default: its middle x-z plane).

The colour scale is symmetric about zero and ends at the 99.5th percentile of
|value| over the cells with a field (--clip), so that a few hot cells do not
set it; the colour bar says so. --vmax V sets it to -V .. V, --vmin and --vmax
to any range. With --case (the MAT-file of the run), the structure's outline
(the boundaries of its materials and of the PML) is drawn over the field, and
the axes are those of the case builder's frame, in which its shapes were
placed (origin: the centre of the antenna world's interior).

--animate writes every frame, with one colour scale over all of them:
  .gif  through matplotlib's PillowWriter (Debian's python3-pil)
  .mp4  through FFMpegWriter, only where ffmpeg is installed
Reading the file needs h5py (Debian's python3-h5py)."""


def _add_snapshot_command(sub):
    s = sub.add_parser(
        "snapshot", help="a frame of a snapshot file, or an animation of its frames",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=SNAPSHOT_DESCRIPTION)
    s.add_argument("snapfile", help="the snapshot file, snapshots.h5")
    s.add_argument("--series", help="the series' name (needed when the file holds several)")
    s.add_argument("--component", choices=COMPONENTS,
                   help="the component (default: the series' first)")
    what = s.add_mutually_exclusive_group()
    what.add_argument("--frame", type=int, default=-1, metavar="K",
                      help="frame K, counted from 0; negative counts from the end (default -1, "
                      "the last)")
    what.add_argument("--animate", metavar="OUT", help="write every frame to OUT (.gif, or .mp4 "
                      "with ffmpeg)")
    s.add_argument("--slice", metavar="AXIS=INDEX",
                   help="the plane through a box: an axis and a cell index of the world, "
                   "e.g. z=20")
    s.add_argument("--fps", type=float, default=8, help="frames per second of --animate "
                   "(default 8)")
    s.add_argument("--case", help="the MAT-file the run used: its structure's outline over the "
                   "field, in the case's frame")
    s.add_argument("--vmax", type=float, metavar="V", help="colour scale -V .. V (with --vmin: "
                   "its top)")
    s.add_argument("--vmin", type=float, metavar="V", help="the bottom of the colour scale "
                   "(needs --vmax)")
    s.add_argument("--clip", type=float, default=None, metavar="P",
                   help="without --vmax, the scale ends at the P-th percentile of |value| "
                   "(default 99.5; 100: the largest value)")
    s.add_argument("-o", "--output", help="PNG file of --frame (default snapshot.png)")


def _add_geometry_command(sub):
    g = sub.add_parser(
        "geometry", help="a case's worlds before a run",
        description="Draws each world of a case MAT-file (level 5 or 7, not 7.3): the relative "
        "permittivity of every cell as a colour, PML cells shaded, Lorentz cells in their own "
        "colour, the TF/SF boxes that couple the worlds, the layer's source row and the probes; "
        "axes in the case builder's frame (origin: the centre of the antenna world's interior), "
        "in nm, um or mm as the worlds' size suggests. The layer and wire worlds are drawn in "
        "their x-z plane, the antenna world in its three centre planes, or the one --slice "
        "names.")
    g.add_argument("matfile", help="the case's MAT-file")
    g.add_argument("--slice", metavar="AXIS=INDEX",
                   help="the antenna world's plane: an axis and a cell index, e.g. y=20")
    g.add_argument("-o", "--output", default="geometry.png", help="PNG file (default "
                   "geometry.png)")


def _add_spectra_commands(sub):
    d = sub.add_parser(
        "dft", help="the |E|^2 map of a fields request of spectra.h5 at one frequency",
        description="Draws, on a plane, the sum of |Ec|^2 over the request's E components at one "
        "of its frequencies, each component brought to the cell centres (averaged with its "
        "neighbour along the axes on which it lies on a cell face). The colour scale runs from "
        "0 to the 99.5th percentile of the values (--clip, --vmax). With --reference (the "
        "spectra.h5 of a run without the structure, with the same request) the map is divided "
        "by the reference's |E|^2: the enhancement. With --case, the structure's outline is "
        "drawn over it, in the case builder's frame. A box is cut by --slice (default: its "
        "middle x-z plane). Reading the file needs h5py (Debian's python3-h5py).")
    d.add_argument("spectrafile", help="the spectrum file, spectra.h5")
    d.add_argument("--request", help="the fields request's name (needed when the file holds "
                   "several)")
    d.add_argument("--frequency", type=float, metavar="HZ", help="draw the request's frequency "
                   "nearest to HZ (default: its first)")
    d.add_argument("--reference", metavar="SPECTRA_H5", help="a reference run's spectrum file: "
                   "divide by its |E|^2")
    d.add_argument("--case", help="the MAT-file the run used: its structure's outline over the "
                   "map, in the case's frame")
    d.add_argument("--slice", metavar="AXIS=INDEX", help="the plane through a box: an axis and a "
                   "cell index of the world, e.g. z=20")
    d.add_argument("--vmax", type=float, metavar="V", help="colour scale 0 .. V")
    d.add_argument("--clip", type=float, default=None, metavar="P", help="without --vmax, the "
                   "scale ends at the P-th percentile (default 99.5; 100: the largest value)")
    d.add_argument("-o", "--output", default="dft.png", help="PNG file (default dft.png)")
    f = sub.add_parser(
        "flux", help="reflection and transmission from flux planes of two runs",
        description="T = flux / the reference's flux on a transmission plane; R on a reflection "
        "plane by the two-run method: the reference run's E and H (the incident wave) subtracted "
        "from the run's, R = -Re sum((E1-E1ref) conj(H2-H2ref) - (E2-E2ref) conj(H1-H1ref)) / "
        "Re sum(E1ref conj(H2ref) - E2ref conj(H1ref)). The reference is the same case without "
        "the structure, with the same flux requests. Reading the files needs h5py.")
    f.add_argument("spectrafile", help="the run's spectrum file, spectra.h5")
    f.add_argument("--reference", required=True, metavar="SPECTRA_H5",
                   help="the reference run's spectrum file")
    f.add_argument("--transmission", metavar="NAME", help="the flux request beyond the "
                   "structure, for T")
    f.add_argument("--reflection", metavar="NAME", help="the flux request on the side the wave "
                   "comes from, for R")
    f.add_argument("--title")
    f.add_argument("-o", "--output", default="flux.png", help="PNG file (default flux.png)")


def _dft_plot(args):
    from . import field_plots, spectra_plots
    from .spectra import SpectraError, read_spectra
    spectra = read_spectra(args.spectrafile)
    if args.request is None:
        fields = spectra.of_kind("fields")
        if len(fields) != 1:
            raise SpectraError("%s holds the fields requests %s: choose one with --request" % (
                args.spectrafile, ", ".join(s.name for s in fields) or "(none)"))
        spectrum = fields[0]
    else:
        spectrum = spectra[args.request]
    if spectrum.kind != "fields":
        raise SpectraError("request %s is a %s request: dft draws a fields request" %
                           (spectrum.name, spectrum.kind))
    if args.clip is not None and args.vmax is not None:
        raise SpectraError("give either --clip or --vmax, not both")
    reference = read_spectra(args.reference)[spectrum.name] if args.reference else None
    outline = _outline(args.case, spectrum) if args.case else None
    spectra_plots.dft_map(spectrum, args.output, args.frequency, reference, args.slice, outline,
                          vmax=args.vmax, clip=field_plots.CLIP_PERCENTILE if args.clip is None
                          else args.clip)
    return args.output


def _flux_plot(args):
    from . import spectra_plots
    from .spectra import read_spectra
    result = spectra_plots.reflection_transmission(
        read_spectra(args.spectrafile), read_spectra(args.reference), args.transmission,
        args.reflection)
    spectra_plots.flux_plot(result, args.output, title=args.title)
    return args.output


def _probe_plots(args):
    from . import plotting
    from .reader import read_output
    out = read_output(args.outfile, args.case)
    if out.steps == 0:
        raise ValueError("%s holds no records" % args.outfile)
    options = {}
    if args.command == "spectrum":
        reference = None
        if args.reference:
            reference = read_output(args.reference, args.reference_case or args.case)
        elif args.reference_case:
            raise ValueError("--reference-case goes with --reference")
        options = {"normalise": args.normalise, "reference": reference}
    draw = plotting.series if args.command == "series" else plotting.spectrum
    draw(out, args.output, components=args.component, probes=_probe_list(args.probe),
         title=args.title, **options)
    return args.output


def _rt_plot(args):
    from . import plotting, rt
    result = rt.measure(args.run, args.reference, args.case, reference_case=args.reference_case)
    plotting.reflection_transmission(result, args.output, title=args.title)
    b = rt.band(result)
    worst = max(abs(result["R"][b] - result["R_theory"][b]).max(),
                abs(result["T"][b] - result["T_theory"][b]).max())
    print("largest difference from the analytic R and T over the band: %.4f" % worst)
    return args.output


def _snapshot_plot(args):
    from . import field_plots
    from .snapshots import SnapshotError, read_snapshots
    snaps = read_snapshots(args.snapfile)
    if args.series is None:
        if len(snaps) != 1:
            raise SnapshotError("%s holds the series %s: choose one with --series" % (
                args.snapfile, ", ".join(snaps.names) or "(none)"))
        series = next(iter(snaps))
    else:
        series = snaps[args.series]
    component = args.component or series.components[0]
    series[component]  # names the valid components when it is not there
    if args.clip is not None and args.vmax is not None:
        raise SnapshotError("give either --clip or --vmax, not both")
    scale = field_plots.ColourScale(args.vmin, args.vmax, field_plots.CLIP_PERCENTILE
                                    if args.clip is None else args.clip)
    outline = _outline(args.case, series) if args.case else None
    if args.animate:
        if args.output:
            raise SnapshotError("give either --animate OUT or -o OUT.png, not both")
        field_plots.animate(series, component, args.animate, args.slice, fps=args.fps,
                            scale=scale, outline=outline)
        return args.animate
    path = args.output or "snapshot.png"
    field_plots.frame(series, component, path, args.frame, args.slice, scale=scale,
                      outline=outline)
    return path


def _outline(case_path, series):
    """The outline of the series' world in the case the run used."""
    from .geometry_plot import CaseFileError, Geometry
    from .case import MAP_NAMES
    if series.world not in MAP_NAMES:
        raise CaseFileError("series %s names no world (%r): cannot tell which of %s's maps to "
                            "outline" % (series.name, series.world, case_path))
    geometry = Geometry(case_path)
    shape = geometry.worlds[series.world].shape
    if any(last >= n for last, n in zip(series.last, shape)):
        raise CaseFileError("%s's %s world has %s cells; series %s reaches cell %s: not the "
                            "case of this run" % (case_path, series.world, " x ".join(
                                map(str, shape)), series.name, tuple(series.last)))
    return geometry.outline(series.world)


def _geometry_plot(args):
    from . import geometry_plot
    geometry_plot.draw(args.matfile, args.output, args.slice)
    return args.output


COMMANDS = {"series": _probe_plots, "spectrum": _probe_plots, "rt": _rt_plot,
            "snapshot": _snapshot_plot, "geometry": _geometry_plot, "dft": _dft_plot,
            "flux": _flux_plot}


def main(argv=None):
    _warn_to_stderr()
    parser = argparse.ArgumentParser(prog="tavrel-plot", description=DESCRIPTION,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    _add_probe_commands(sub)
    _add_rt_command(sub)
    _add_snapshot_command(sub)
    _add_geometry_command(sub)
    _add_spectra_commands(sub)
    args = parser.parse_args(argv)
    try:
        written = COMMANDS[args.command](args)
    except (ValueError, OSError) as e:  # SnapshotError, SpectraError, CaseFileError: ValueErrors
        print("tavrel-plot %s: %s" % (args.command, e), file=sys.stderr)
        return 1
    except ImportError as e:
        print("tavrel-plot %s: %s (install Debian's python3-%s)" %
              (args.command, e, e.name or "h5py"), file=sys.stderr)
        return 1
    print("wrote %s" % written)
    return 0
