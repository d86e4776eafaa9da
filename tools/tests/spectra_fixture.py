"""A writer of spectrum files laid out as the program writes them (spectra.h5): one group per
request, its datasets in it."""
import numpy as np

from tavrel_tools.reader import YEE_OFFSETS

DELTA = (10e-9, 10e-9, 20e-9)
DT = 1.5e-17
STEPS = 400
TIME_OFFSETS = {"layer": (0.0, 0.5), "wire": (1.0, 0.5), "antenna": (1.0, 1.5)}


def value(component, f, k, j, i):
    """A complex sample that tells its component, frequency and cell apart (exact)."""
    c = ("Ex", "Ey", "Ez", "Hx", "Hy", "Hz", "E1", "E2", "H1", "H2").index(component) + 1
    return c * 1e5 + f * 1e4 + k * 100 + j * 10 + i + 0.25 - 1j * (c + 0.5 * f)


def _box(first, last, count, component):
    n = [b - a + 1 for a, b in zip(first, last)]
    grid = np.meshgrid(np.arange(count), np.arange(n[2]), np.arange(n[1]), np.arange(n[0]),
                       indexing="ij")
    return value(component, *grid)


def fields(name, world, components, first, last, frequencies):
    frequencies = np.asarray(frequencies, dtype=float)
    return {"name": name, "kind": "fields", "world": world, "first": first, "last": last,
            "frequencies": frequencies,
            "data": {c: _box(first, last, len(frequencies), c) for c in components}}


def flux(name, world, plane, first, last, frequencies, data=None):
    """A flux request; data: E1, E2, H1, H2 as (F, n2, n1) arrays (default: telling values)."""
    frequencies = np.asarray(frequencies, dtype=float)
    normal = "xyz".index(plane)
    across = [a for a in range(3) if a != normal]
    if data is None:
        data = {k: _box(first, last, len(frequencies), k).reshape(
            len(frequencies), last[across[1]] - first[across[1]] + 1,
            last[across[0]] - first[across[0]] + 1) for k in ("E1", "E2", "H1", "H2")}
    return {"name": name, "kind": "flux", "world": world, "first": first, "last": last,
            "frequencies": frequencies, "plane": plane, "data": data}


def area(request):
    normal = "xyz".index(request["plane"])
    across = [a for a in range(3) if a != normal and not (a == 1 and
                                                          request["world"] != "antenna")]
    return float(np.prod([DELTA[a] for a in across]))


def flow(data):
    product = data["E1"] * np.conj(data["H2"]) - data["E2"] * np.conj(data["H1"])
    return product.reshape(product.shape[0], -1).sum(axis=1).real


def _stored(values, members):
    """Complex values as a compound of two doubles with the given member names."""
    if members == ("r", "i"):  # h5py's own complex type
        return values.astype(np.complex128)
    out = np.empty(values.shape, dtype=[(members[0], "<f8"), (members[1], "<f8")])
    out[members[0]], out[members[1]] = values.real, values.imag
    return out


def write(path, requests, format_text="tavrel spectra 1", delta=DELTA, members=("r", "i")):
    """Writes the requests with fixed-length strings, as a C writer stores them; members: the
    names of the complex compound's two doubles."""
    import h5py
    with h5py.File(path, "w") as f:
        if format_text is not None:
            f.attrs["format"] = np.bytes_(format_text)
        for r in requests:
            g = f.create_group(r["name"])
            g.attrs["kind"] = np.bytes_(r["kind"])
            g.attrs["world"] = np.bytes_(r["world"])
            g.attrs["first"] = np.array(r["first"], dtype=np.int64)
            g.attrs["last"] = np.array(r["last"], dtype=np.int64)
            for key, d in zip(("delX", "delY", "delZ", "delT"), tuple(delta) + (DT,)):
                g.attrs[key] = np.float64(d)
            g.attrs["steps"] = np.int64(STEPS)
            g["frequencies"] = r["frequencies"]
            for axis, lo, hi, d in zip("xyz", r["first"], r["last"], delta):
                g[axis] = np.arange(lo, hi + 1) * d
            tau = TIME_OFFSETS[r["world"]]
            if r["kind"] == "fields":
                g.attrs["components"] = np.bytes_(" ".join(r["data"]))
                for c, values in r["data"].items():
                    ds = g.create_dataset(c, data=_stored(values, members))
                    ds.attrs["units"] = np.bytes_("V s/m" if c[0] == "E" else "A s/m")
                    ds.attrs["offset"] = np.array(YEE_OFFSETS[c], dtype=float)
                    ds.attrs["timeOffset"] = np.float64(tau[c[0] == "H"])
                    g[c + "_abs"] = np.abs(values)
                continue
            normal = "xyz".index(r["plane"])
            g.attrs["plane"] = np.bytes_(r["plane"])
            g.attrs["index"] = np.int64(r["first"][normal])
            g.attrs["direction"] = np.bytes_("+" + r["plane"])
            g.attrs["area"] = np.float64(area(r))
            b, c = (normal + 1) % 3, (normal + 2) % 3  # the axes after the plane's, cyclic
            names = {"E1": "E" + "xyz"[b], "E2": "E" + "xyz"[c], "H1": "H" + "xyz"[b],
                     "H2": "H" + "xyz"[c]}
            at = {"E1": "E1", "E2": "E2", "H1": "E2", "H2": "E1"}
            g["flux"] = flow(r["data"]) * area(r)
            g["flux"].attrs["units"] = np.bytes_("J s/m" if r["world"] != "antenna" else "J s")
            n = [b - a + 1 for a, b in zip(r["first"], r["last"])]
            for key, values in r["data"].items():
                # Stored as the whole box, (F, nz, ny, nx), one cell deep along the plane's axis.
                box = values.reshape(len(r["frequencies"]), n[2], n[1], n[0])
                ds = g.create_dataset(key, data=_stored(box, members))
                ds.attrs["component"] = np.bytes_(names[key])
                ds.attrs["units"] = np.bytes_("V s/m" if key[0] == "E" else "A s/m")
                offset = np.array(YEE_OFFSETS[names[at[key]]], dtype=float)
                ds.attrs["offset"] = offset
                ds.attrs["timeOffset"] = np.float64(tau[key[0] == "H"])
    return requests


def standard(path, members=("r", "i")):
    """A fields box of the antenna, a fields plane of the layer, a flux plane of the layer."""
    return write(path, members=members, requests=[
        fields("box", "antenna", ("Ex", "Hz"), (2, 3, 4), (5, 5, 6), [1e14, 2e14, 3e14]),
        fields("layer_y", "layer", ("Ey",), (0, 0, 0), (7, 0, 5), [3e14]),
        flux("below", "layer", "z", (0, 0, 4), (7, 0, 4), [1e14, 2e14, 3e14, 4e14])])
