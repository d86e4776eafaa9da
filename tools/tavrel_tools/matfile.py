"""Writing MAT-files (level 5) that tavrel reads.

Object maps repeat a handful of distinct structs many times. scipy's savemat encodes every element
anew (about 8 s for 64,000 elements here); this writer encodes each distinct struct once and reuses
its bytes, so a million-element map takes about a second. Each variable is zlib-compressed (the
compressed form of MATLAB's -v7), which shrinks an object map a hundredfold, unless compress is
False.

Values accepted: float or int scalars and numeric arrays (stored as double, 2-D at least), str (a
char array), dict (a 1x1 struct whose fields are values), and a numpy object array whose elements
are dicts (a cell array of 1x1 structs, kept with all its dimensions).
"""
import struct
import zlib

import numpy as np

MI_INT8, MI_INT32, MI_UINT32, MI_DOUBLE, MI_MATRIX, MI_COMPRESSED, MI_UTF8 = 1, 5, 6, 9, 14, 15, 16
CELL_CLASS, STRUCT_CLASS, CHAR_CLASS, DOUBLE_CLASS = 1, 2, 4, 6


def _pad8(data):
    return data + b"\0" * (-len(data) % 8)


def _element(tag, data):
    if len(data) <= 4 and tag != MI_MATRIX:
        return struct.pack("<HH", tag, len(data)) + data.ljust(4, b"\0")  # small element form
    return struct.pack("<II", tag, len(data)) + _pad8(data)


def _matrix(cls, dims, name, body):
    flags = _element(MI_UINT32, struct.pack("<II", cls, 0))
    dim = _element(MI_INT32, struct.pack("<%di" % len(dims), *dims))
    return _element(MI_MATRIX, flags + dim + _element(MI_INT8, name.encode()) + body)


def encode(value, name=""):
    """The bytes of one MAT-file data element holding value under name."""
    if isinstance(value, str):
        text = value.encode("utf-8")
        return _matrix(CHAR_CLASS, (1, len(value)), name, _element(MI_UTF8, text))
    if isinstance(value, dict):
        return _encode_struct(value, name)
    if isinstance(value, np.ndarray) and value.dtype == object:
        return _encode_cell(value, name)
    array = np.asarray(value, dtype=float)
    if array.ndim < 2:
        array = array.reshape(1, -1) if array.ndim == 1 else array.reshape(1, 1)
    data = array.ravel(order="F").astype("<f8").tobytes()
    return _matrix(DOUBLE_CLASS, array.shape, name, _element(MI_DOUBLE, data))


def _encode_struct(fields, name=""):
    if not fields:
        raise ValueError("a struct needs at least one field")
    width = max(len(k) for k in fields) + 1
    if width > 64:
        raise ValueError("struct field names are limited to 63 characters")
    names = b"".join(k.encode().ljust(width, b"\0") for k in fields)
    body = _element(MI_INT32, struct.pack("<i", width)) + _element(MI_INT8, names)
    body += b"".join(encode(v) for v in fields.values())
    return _matrix(STRUCT_CLASS, (1, 1), name, body)


def encode_cell_of_structs(shape, codes, structs, name=""):
    """A cell array of the given shape whose element j (column-major) is structs[codes[j]].

    codes is an integer array of the cell array's shape; each distinct struct is encoded once.
    """
    codes = np.asarray(codes)
    if codes.shape != tuple(shape):
        raise ValueError("codes must have the shape of the cell array")
    blobs = [_encode_struct(s) for s in structs]
    body = b"".join(blobs[c] for c in codes.ravel(order="F").tolist())
    flags = _element(MI_UINT32, struct.pack("<II", CELL_CLASS, 0))
    dim = _element(MI_INT32, struct.pack("<%di" % len(shape), *shape))
    inner = flags + dim + _element(MI_INT8, name.encode()) + body
    return struct.pack("<II", MI_MATRIX, len(inner)) + inner


def _encode_cell(grid, name):
    keys = {}
    structs = []
    codes = np.empty(grid.shape, dtype=np.int64)
    for index, element in np.ndenumerate(grid):
        if not isinstance(element, dict):
            raise ValueError("cell array elements must be dicts (structs)")
        key = id(element)
        if key not in keys:
            keys[key] = len(structs)
            structs.append(element)
        codes[index] = keys[key]
    return encode_cell_of_structs(grid.shape, codes, structs, name)


class CellOfStructs:
    """A cell array given as codes into a list of distinct structs (see encode_cell_of_structs)."""

    def __init__(self, codes, structs):
        self.codes = np.asarray(codes)
        self.structs = list(structs)
        self.shape = self.codes.shape


def savemat(path, variables, compress=True):
    """Writes variables (a dict name -> value, in file order) as a level-5 MAT-file."""
    header = b"MATLAB 5.0 MAT-file, written by tavrel_tools".ljust(116, b" ")
    header += b"\0" * 8 + struct.pack("<H", 0x0100) + b"IM"
    with open(path, "wb") as f:
        f.write(header)
        for name, value in variables.items():
            if isinstance(value, CellOfStructs):
                data = encode_cell_of_structs(value.shape, value.codes, value.structs, name)
            else:
                data = encode(value, name)
            if compress:
                packed = zlib.compress(data, 6)
                data = struct.pack("<II", MI_COMPRESSED, len(packed)) + packed
            f.write(data)
