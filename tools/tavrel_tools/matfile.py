"""Writing MAT-files (level 5) that tavrel reads.

Object maps repeat a handful of distinct structs many times. scipy's savemat encodes every element
anew (about 8 s for 64,000 elements here); this writer encodes each distinct struct once and reuses
its bytes, so a million-element map takes about a second. Each variable is zlib-compressed (the
compressed form of MATLAB's -v7), which shrinks an object map a hundredfold, unless compress is
False.

A variable holds at most 4 GiB (its size field has 32 bits), an object map element by element
about 230^3 cells. A larger map is written in the compact form tavrel also reads: M_materials, the
distinct structs, and M_index, an NX x NY x NZ uint8/16/32 array of positions into them counted
from 1. Maps are streamed in slabs and deflated piece by piece, so writing one takes little
memory beyond its codes.

Values accepted: float or int scalars and numeric arrays (stored as double, 2-D at least), str (a
char array), dict (a 1x1 struct whose fields are values), and a numpy object array whose elements
are dicts (a cell array of 1x1 structs, kept with all its dimensions).
"""
import os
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


def _header(cls, dims, name):
    """Flags, dimensions and name sub-elements of a matrix element."""
    flags = _element(MI_UINT32, struct.pack("<II", cls, 0))
    dim = _element(MI_INT32, struct.pack("<%di" % len(dims), *dims))
    return flags + dim + _element(MI_INT8, name.encode())


def _matrix(cls, dims, name, body):
    return _element(MI_MATRIX, _header(cls, dims, name) + body)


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
    streamed = _streamed_cell(CellOfStructs(codes, structs), name)
    return b"".join(streamed.pieces)


def cell_of_structs(grid):
    """A numpy object array of dicts as a CellOfStructs; elements that are one dict object
    share a code."""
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
    return CellOfStructs(codes, structs)


def _encode_cell(grid, name):
    cells = cell_of_structs(grid)
    return encode_cell_of_structs(cells.shape, cells.codes, cells.structs, name)


class CellOfStructs:
    """A cell array given as codes into a list of distinct structs (see encode_cell_of_structs)."""

    def __init__(self, codes, structs):
        self.codes = np.asarray(codes)
        self.structs = list(structs)
        self.shape = self.codes.shape


# ----------------------------------------------------------------------------- sizes and forms

# A data element's size field has 32 bits, the compressed element's as well as the matrix's.
LIMIT = 2 ** 32 - 1
CHUNK_BYTES = 4 << 20  # what one piece of a streamed variable holds before compression
INDEX_CLASSES = ((np.uint8, 9, 2), (np.uint16, 11, 4), (np.uint32, 13, 6))  # dtype, class, type


class TooLarge(ValueError):
    """A variable that no form this writer produces can hold; the message is one sentence."""


def deflate_bound(size):
    """The most bytes zlib's deflate (default window and memory level, zlib wrapper) makes of
    size bytes, however they compress; streaming with no flush before the end keeps to it."""
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 13


def _stored_size(size, compress):
    """Bytes that the size field of the outermost element must hold."""
    return deflate_bound(size) if compress else size


def index_dtype(count):
    """The smallest unsigned class that holds positions 1 .. count: (dtype, class, type)."""
    for dtype, cls, kind in INDEX_CLASSES:
        if count <= np.iinfo(dtype).max:
            return dtype, cls, kind
    raise TooLarge("%d materials are more than a uint32 index can number" % count)


def _column_major_pieces(codes, itemsize):
    """Slabs along the last axis, each one's codes in column-major order (x fastest): the
    concatenation is codes.ravel(order="F"), never made whole."""
    codes = codes.reshape(codes.shape or (1,))
    slab = max(1, int(np.prod(codes.shape[:-1])))
    step = max(1, CHUNK_BYTES // (slab * itemsize))
    for k in range(0, codes.shape[-1], step):
        yield codes[..., k:k + step]


class _Streamed:
    """A matrix element written in pieces: size is the element's length, tag included."""

    def __init__(self, size, pieces):
        self.size, self.pieces = size, pieces


def _streamed_cell(value, name):
    """A CellOfStructs written element by element: every element its struct's bytes."""
    blobs = [_encode_struct(s) for s in value.structs]
    head = _header(CELL_CLASS, value.shape, name)
    counts = np.bincount(value.codes.ravel(), minlength=len(blobs)) if value.codes.size else []
    body = sum(int(c) * len(b) for c, b in zip(counts, blobs))
    widest = max([len(b) for b in blobs] or [8])

    def pieces():
        yield struct.pack("<II", MI_MATRIX, len(head) + body) + head
        for block in _column_major_pieces(value.codes, widest):
            yield b"".join(blobs[c] for c in block.ravel(order="F").tolist())
    return _Streamed(8 + len(head) + body, pieces())


def _streamed_index(value, name):
    """M_index: the codes plus 1 in the smallest class that holds them, in column-major order."""
    dtype, cls, kind = index_dtype(len(value.structs))
    data = value.codes.size * np.dtype(dtype).itemsize
    head = _header(cls, value.shape, name)
    inner = len(head) + 8 + data + (-data % 8)

    def pieces():
        yield struct.pack("<II", MI_MATRIX, inner) + head + struct.pack("<II", kind, data)
        for block in _column_major_pieces(value.codes, np.dtype(dtype).itemsize):
            piece = block.astype(dtype, order="F")
            piece += 1
            yield piece.tobytes(order="F")
        yield b"\0" * (-data % 8)
    return _Streamed(8 + inner, pieces())


def compact_variables(name, value):
    """The two variables of a map in the compact form: name_materials (a K x 1 cell array of the
    distinct structs) and name_index (positions into it, counted from 1)."""
    count = len(value.structs)
    materials = encode_cell_of_structs((count, 1), np.arange(count).reshape(count, 1),
                                       value.structs, name + "_materials")
    index = _streamed_index(value, name + "_index")
    return [(name + "_materials", materials), (name + "_index", index)]


def _plan(variables, compress, compact):
    """[(name, bytes or _Streamed)] in file order, every map in the form it is written in;
    TooLarge before anything is written when a variable fits no form."""
    plan = []
    for name, value in variables.items():
        if isinstance(value, np.ndarray) and value.dtype == object:
            value = cell_of_structs(value)
        if not isinstance(value, CellOfStructs):
            plan.append((name, encode(value, name)))
            continue
        if len(value.shape) != 3:
            # A request (snapshots, spectra) is a row of structs, never a map to compact.
            plan.append((name, _streamed_cell(value, name)))
            continue
        if compact is not True:
            whole = _streamed_cell(value, name)
            if _stored_size(whole.size, compress) <= LIMIT:
                plan.append((name, whole))
                continue
            if compact is False:
                raise TooLarge(
                    "%s written element by element takes %d bytes%s, more than the %d that a "
                    "level-5 MAT-file variable holds; write it in the compact form (compact=None "
                    "or True)" % (
                        name, whole.size, " (up to %d compressed)" % deflate_bound(whole.size)
                        if compress else "", LIMIT))
        parts = compact_variables(name, value)
        index = parts[1][1]
        if _stored_size(index.size, compress) > LIMIT:
            raise TooLarge(
                "%s is too large for a MAT-file even in the compact form: its index of %s "
                "%s values takes %d bytes%s, more than the %d that a level-5 variable holds" % (
                    name, " x ".join(str(n) for n in value.shape),
                    np.dtype(index_dtype(len(value.structs))[0]).name, index.size,
                    " (up to %d compressed)" % deflate_bound(index.size) if compress else "",
                    LIMIT))
        plan.extend(parts)
    for name, data in plan:
        size = data.size if isinstance(data, _Streamed) else len(data)
        if _stored_size(size, compress) > LIMIT:
            raise TooLarge("variable %s takes %d bytes, more than the %d that a level-5 MAT-file "
                           "variable holds" % (name, size, LIMIT))
    return plan


def _write(f, data, compress):
    """One top-level variable; a compressed one is deflated piece by piece and its length,
    known only at the end, written into its tag afterwards."""
    pieces = data.pieces if isinstance(data, _Streamed) else [data]
    if not compress:
        for piece in pieces:
            f.write(piece)
        return
    tag_at = f.tell()
    f.write(struct.pack("<II", MI_COMPRESSED, 0))
    packer, length = zlib.compressobj(6), 0
    for piece in pieces:
        out = packer.compress(piece)
        length += len(out)
        f.write(out)
    out = packer.flush()
    length += len(out)
    f.write(out)
    if length > LIMIT:  # deflate_bound rules this out; a file with a wrong length must not stay
        raise TooLarge("a compressed variable came to %d bytes" % length)
    f.seek(tag_at + 4)
    f.write(struct.pack("<I", length))
    f.seek(0, 2)


def savemat(path, variables, compress=True, compact=None):
    """Writes variables (a dict name -> value, in file order) as a level-5 MAT-file.

    A CellOfStructs named M (an object map) is written element by element when it fits in a
    variable; compact=True writes every such map as M_materials and M_index instead, None (the
    default) only the maps too large for the other form, False none (a map too large is then
    refused). Raises TooLarge, before the file is touched, when a variable fits no form; the
    file appears only once it is whole."""
    plan = _plan(variables, compress, compact)
    header = b"MATLAB 5.0 MAT-file, written by tavrel_tools".ljust(116, b" ")
    header += b"\0" * 8 + struct.pack("<H", 0x0100) + b"IM"
    partial = "%s.part%d" % (os.fspath(path), os.getpid())
    try:
        with open(partial, "wb") as f:
            f.write(header)
            for _, data in plan:
                _write(f, data, compress)
        os.replace(partial, path)
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise
