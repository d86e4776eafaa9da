"""A minimal writer of uncompressed MAT v5 files for large benchmark object maps.

scipy's savemat encodes every element of a cell array anew, which takes minutes for millions of
elements. Object maps repeat a few distinct structs many times, so this writer encodes each distinct
struct once and writes its bytes for every element that uses it. Values: float scalars or 2-D float
arrays, str (char arrays), and numpy object arrays of dicts (cell arrays of 1x1 structs).
"""
import struct

import numpy as np

MI_INT8, MI_UINT8, MI_INT32, MI_UINT32, MI_DOUBLE, MI_MATRIX, MI_UTF8 = 1, 2, 5, 6, 9, 14, 16
CELL, STRUCT, CHAR, DOUBLE = 1, 2, 4, 6


def _pad8(data):
    return data + b"\0" * (-len(data) % 8)


def _element(tag, data):
    if len(data) <= 4 and tag != MI_MATRIX:
        return struct.pack("<HH", tag, len(data)) + data.ljust(4, b"\0")  # small element form
    return struct.pack("<II", tag, len(data)) + _pad8(data)


def _matrix(cls, dims, name, body):
    flags = _element(MI_UINT32, struct.pack("<II", cls, 0))
    dim = _element(MI_INT32, struct.pack("<%di" % len(dims), *dims))
    nm = _element(MI_INT8, name.encode())
    return _element(MI_MATRIX, flags + dim + nm + body)


def _value(value, name=""):
    if isinstance(value, str):
        return _matrix(CHAR, (1, len(value)), name, _element(MI_UTF8, value.encode()))
    if isinstance(value, dict):
        return _struct(value, name)
    if isinstance(value, np.ndarray) and value.dtype == object:
        return _cell(value, name)
    array = np.atleast_2d(np.asarray(value, dtype=float))
    data = array.ravel(order="F").astype("<f8").tobytes()
    return _matrix(DOUBLE, array.shape, name, _element(MI_DOUBLE, data))


def _struct(fields, name=""):
    width = max(len(k) for k in fields) + 1
    names = b"".join(k.encode().ljust(width, b"\0") for k in fields)
    body = _element(MI_INT32, struct.pack("<i", width)) + _element(MI_INT8, names)
    body += b"".join(_value(v) for v in fields.values())
    return _matrix(STRUCT, (1, 1), name, body)


def _cell(grid, name):
    cache = {}
    parts = []
    for element in grid.ravel(order="F"):
        key = id(element)
        if key not in cache:
            cache[key] = (_value(element), element)  # keep element alive so its id stays unique
        parts.append(cache[key][0])
    body = b"".join(parts)
    flags = _element(MI_UINT32, struct.pack("<II", CELL, 0))
    dim = _element(MI_INT32, struct.pack("<%di" % grid.ndim, *grid.shape))
    nm = _element(MI_INT8, name.encode())
    inner = flags + dim + nm + body
    return struct.pack("<II", MI_MATRIX, len(inner)) + inner


def savemat(path, variables):
    header = b"MATLAB 5.0 MAT-file, written by the tavrel benchmark writer".ljust(116, b" ")
    header += b"\0" * 8 + struct.pack("<H", 0x0100) + b"IM"
    with open(path, "wb") as f:
        f.write(header)
        for name, value in variables.items():
            f.write(_value(value, name))
