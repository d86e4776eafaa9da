"""A writer of snapshot files laid out as the program writes them (snapshots.h5)."""
import numpy as np

from tavrel_tools.reader import COMPONENTS, YEE_OFFSETS

DELTA = (10e-9, 10e-9, 20e-9)
DT = 1.5e-17


def value(component, f, k, j, i):
    """A sample that tells its component, frame and cell apart (exact in a double)."""
    return (COMPONENTS.index(component) + 1) * 1e5 + f * 1e4 + k * 100 + j * 10 + i + 0.25


def series(name, world, components, first, last, every=3, start=None, stop=12, wave=None,
           written=None):
    start = every if start is None else start
    steps = np.arange(start, stop + 1, every, dtype=np.int64)
    n = [b - a + 1 for a, b in zip(first, last)]
    grid = np.meshgrid(np.arange(len(steps)), np.arange(n[2]), np.arange(n[1]),
                       np.arange(n[0]), indexing="ij")
    data = {}
    for c in components:
        if wave is not None:  # a field to look at: a pulse moving along the box's first axis
            f, k, j, i = grid
            data[c] = np.cos(0.7 * i - 0.9 * f + 0.3 * k) * np.exp(-((i - 1.5 * f) / 4.0) ** 2)
        else:
            data[c] = value(c, *grid)
    return {"name": name, "world": world, "components": components, "first": first,
            "last": last, "every": every, "start": start, "stop": stop, "steps": steps,
            "data": data, "written": written}


def write(path, all_series, fixed_strings=True, format_text="tavrel snapshots 1"):
    """Writes the series; strings fixed-length (as a C writer stores them) or variable-length."""
    import h5py

    def text(s):
        return np.bytes_(s) if fixed_strings else s

    with h5py.File(path, "w") as f:
        if format_text is not None:
            f.attrs["format"] = text(format_text)
        for s in all_series:
            g = f.create_group(s["name"])
            g.attrs["world"] = text(s["world"])
            g.attrs["components"] = text(" ".join(s["components"]))
            g.attrs["first"] = np.array(s["first"], dtype=np.int64)
            g.attrs["last"] = np.array(s["last"], dtype=np.int64)
            for key in ("every", "start", "stop"):
                g.attrs[key] = np.int64(s[key])
            for key, d in zip(("delX", "delY", "delZ", "delT"), DELTA + (DT,)):
                g.attrs[key] = np.float64(d)
            g["steps"] = s["steps"]
            g["time"] = s["steps"] * DT
            for axis, lo, hi, d in zip("xyz", s["first"], s["last"], DELTA):
                g[axis] = np.arange(lo, hi + 1) * d
            if s.get("written") is not None:  # the count of a run that may have stopped early
                g["framesWritten"] = np.asarray(s["written"], dtype=np.int64)
            for c in s["components"]:
                ds = g.create_dataset(c, data=s["data"][c])
                ds.attrs["units"] = text("V/m" if c[0] == "E" else "A/m")
                ds.attrs["offset"] = np.array(YEE_OFFSETS[c], dtype=float)
    return all_series


def standard(path, fixed_strings=True, box_written=None):
    """Two series: an antenna box with E and a wire plane with Hy and Ez; box_written, the box's
    count of frames written (none by default, as in a file of an older program)."""
    return write(path, [
        series("box", "antenna", ("Ex", "Ey", "Ez"), (2, 3, 4), (5, 5, 6), written=box_written),
        series("wire_xz", "wire", ("Ez", "Hy"), (1, 0, 2), (6, 0, 4), every=4, start=2,
               stop=10)], fixed_strings)


def write_xdmf(path, h5_name, all_series):
    """The XDMF index beside the HDF5 file, as the program writes it: per series a temporal
    collection of frames at their steps, per frame one grid per component at its Yee position,
    its values read at their byte offset in the HDF5 file."""
    import h5py
    lines = ['<?xml version="1.0" ?>', '<Xdmf Version="3.0">', ' <Domain>']
    with h5py.File(path.parent / h5_name, "r") as h5:
        offsets = {(s["name"], c): h5[s["name"]][c].id.get_offset()
                   for s in all_series for c in s["components"]}
    for s in all_series:
        n = [b - a + 1 for a, b in zip(s["first"], s["last"])]
        spacing = " ".join("%.17g" % d for d in reversed(DELTA))
        lines.append('  <Grid Name="%s" GridType="Collection" CollectionType="Temporal">'
                     % s["name"])
        for f, step in enumerate(s["steps"]):
            lines += ['   <Grid Name="%s_%d" GridType="Collection" CollectionType="Spatial">'
                      % (s["name"], f), '    <Time Value="%d"/>' % step]
            for c in s["components"]:
                origin = " ".join("%.17g" % (i * d + o * d) for i, o, d in
                                  reversed(list(zip(s["first"], YEE_OFFSETS[c], DELTA))))
                seek = offsets[(s["name"], c)] + f * n[0] * n[1] * n[2] * 8
                lines += ['    <Grid Name="%s_%s" GridType="Uniform">' % (s["name"], c),
                          '     <Topology TopologyType="3DCoRectMesh" Dimensions="%d %d %d"/>'
                          % (n[2], n[1], n[0]),
                          '     <Geometry GeometryType="ORIGIN_DXDYDZ">',
                          '      <DataItem Dimensions="3" Format="XML">%s</DataItem>' % origin,
                          '      <DataItem Dimensions="3" Format="XML">%s</DataItem>' % spacing,
                          '     </Geometry>',
                          '     <Attribute Name="%s" Center="Node">' % c,
                          '      <DataItem Dimensions="%d %d %d" NumberType="Float" Precision="8"'
                          ' Format="Binary" Endian="Little" Seek="%d">%s</DataItem>'
                          % (n[2], n[1], n[0], seek, h5_name),
                          '     </Attribute>', '    </Grid>']
            lines.append('   </Grid>')
        lines.append('  </Grid>')
    lines += [' </Domain>', '</Xdmf>', '']
    with open(path, "w") as f:
        f.write("\n".join(lines))
