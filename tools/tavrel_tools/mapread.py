"""Reading a level-5 MAT-file's object maps quickly, for the toolkit's warnings.

An object map repeats a few distinct structs many times; scipy decodes every element anew (about
30 us each, minutes for a 200^3 map). Here the cell array's elements are split by their tags,
elements with the same bytes share one code, and each distinct element is decoded once by scipy.
A map in the compact form (M_materials, the distinct structs, and M_index, positions into them
counted from 1), read when the file has no variable M as the program does, gives the same
ObjectMap. Only files that tavrel-check has accepted are read here, so a file's structure is
trusted.
"""
import io
import struct
import zlib

import numpy as np
import scipy.io

MI_INT8, MI_MATRIX, MI_COMPRESSED = 1, 14, 15
HEADER = 128
HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"


def is_hdf5(path):
    """A -v7.3 MAT-file: HDF5, its superblock after a 512-byte user block."""
    with open(path, "rb") as f:
        head = f.read(520)
    return head[512:520] == HDF5_SIGNATURE or head[:8] == HDF5_SIGNATURE


def _tag(data, at):
    """(type, size, offset of the data, offset of the next element)."""
    kind, size = struct.unpack_from("<II", data, at)
    if kind >> 16:  # the small form: type and size in one word, data in the next four bytes
        return kind & 0xFFFF, kind >> 16, at + 4, at + 8
    end = at + 8 + size
    return kind, size, at + 8, end if kind == MI_COMPRESSED else end + (-size % 8)


def variables(path):
    """{name: the bytes of its (inflated) matrix element} of every top-level variable."""
    data = open(path, "rb").read()
    found, at = {}, HEADER
    while at + 8 <= len(data):
        kind, size, start, at = _tag(data, at)
        element = data[start - 8:start + size]
        if kind == MI_COMPRESSED:
            element = zlib.decompressobj().decompress(data[start:start + size])
            kind = struct.unpack_from("<I", element)[0]
        if kind != MI_MATRIX:
            continue
        found[_name(element)] = element
    return found


def _parts(element):
    """(type, data offset, size) of the sub-elements of a matrix element, from flags onwards."""
    _, size, at, _ = _tag(element, 0)
    end = at + size
    while at < end:
        kind, part, start, at = _tag(element, at)
        yield kind, start, part


def _name(element):
    parts = _parts(element)
    next(parts), next(parts)  # flags, dimensions
    _, start, size = next(parts)
    return element[start:start + size].decode("latin-1")


def _as_file(element):
    header = b"MATLAB 5.0 MAT-file".ljust(116, b" ") + b"\0" * 8 + struct.pack("<H", 0x0100) + b"IM"
    return scipy.io.loadmat(io.BytesIO(header + element), squeeze_me=False)


def value(element):
    """A top-level variable's value as scipy gives it."""
    return _as_file(element)[_name(element)]


def _decode(element):
    """One unnamed matrix element (a cell's struct): it is given the name 'x' in the eight bytes
    of its empty name, so that it reads as a one-variable file."""
    parts = _parts(element)
    next(parts), next(parts)
    _, start, size = next(parts)
    if size:
        raise ValueError("a cell element with a name")
    return _as_file(element[:start - 8] + struct.pack("<HH", MI_INT8, 1) + b"x\0\0\0"
                    + element[start:])["x"]


class ObjectMap:
    """A cell array as codes (x, y, z) into its distinct elements, each as scipy gives it."""

    def __init__(self, element):
        parts = _parts(element)
        next(parts)
        _, start, size = next(parts)
        dims = struct.unpack_from("<%di" % (size // 4), element, start)
        _, start, size = next(parts)  # the name
        keys, self.elements = {}, []
        codes = []
        for kind, start, size in parts:
            body = element[start - 8:start + size]
            code = keys.get(body)
            if code is None:
                code = keys[body] = len(self.elements)
                self.elements.append(_decode(body))
            codes.append(code)
        self.shape = tuple(dims) + (1,) * (3 - len(dims))
        self.codes = np.array(codes, dtype=np.int64).reshape(self.shape, order="F")

    @classmethod
    def compact(cls, materials, index):
        """The map of the compact form from the elements of M_materials and M_index. The codes
        number the distinct elements in the order they first appear, as for the map itself."""
        listed = cls(materials)  # material position (column-major) -> distinct element
        index = np.asarray(value(index))
        positions = listed.codes.ravel(order="F")[index.astype(np.int64) - 1]
        flat = positions.ravel(order="F")
        first = np.full(len(listed.elements), flat.size, dtype=np.int64)
        first[flat[::-1]] = np.arange(flat.size - 1, -1, -1)  # the last write, the first cell
        order = np.argsort(first, kind="stable")
        used = order[first[order] < flat.size]
        renumber = np.zeros(len(listed.elements), dtype=np.int64)
        renumber[used] = np.arange(len(used))
        self = cls.__new__(cls)
        self.elements = [listed.elements[k] for k in used]
        self.shape = tuple(index.shape) + (1,) * (3 - index.ndim)
        self.codes = renumber[positions].reshape(self.shape)
        return self

    def field(self, code, name, default=None):
        """The first value of field name of distinct element code as floats, or default."""
        value = self.elements[code]
        if value.dtype.names is None or name not in value.dtype.names or value.size == 0:
            return default
        inner = value.ravel()[0][name]
        while isinstance(inner, np.ndarray) and inner.dtype == object and inner.size:
            inner = inner.ravel()[0]
        return inner

    def kind(self, code):
        value = self.field(code, "type")
        return str(np.ravel(value)[0]) if value is not None and np.size(value) else ""

    def kinds(self):
        """The type name of every cell, as an array of the map's shape."""
        names = np.array([self.kind(c) for c in range(len(self.elements))] or [""])
        return names[self.codes]

    def numbers(self, code, name):
        value = self.field(code, name)
        if value is None:
            return np.zeros(0)
        return np.ravel(np.asarray(value, dtype=float))


def has_map(found, name):
    """Whether variables found hold map name in either form."""
    return name in found or (name + "_materials" in found and name + "_index" in found)


def read_map(found, name):
    """Map name of variables found (see variables): the map itself when the file holds it, else
    its compact form."""
    if name in found:
        return ObjectMap(found[name])
    return ObjectMap.compact(found[name + "_materials"], found[name + "_index"])
