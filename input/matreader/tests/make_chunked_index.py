#!/usr/bin/python3
"""Writes a v7.3 MAT-file holding one numeric array as a chunked, deflated HDF5 dataset, as MATLAB
stores a large array:

    make_chunked_index.py PATH NAME CLASS NX,NY,NZ CX,CY,CZ

Element j (column-major) holds (j * 7919) % 251 + 1; CX, CY, CZ is the chunk shape in MATLAB's
order of dimensions.
"""
import sys

import h5py
import numpy as np

path, name, matlab_class = sys.argv[1:4]
dims = [int(d) for d in sys.argv[4].split(",")]
chunk = [int(c) for c in sys.argv[5].split(",")]
count = int(np.prod(dims))
values = ((np.arange(count, dtype=np.int64) * 7919) % 251 + 1).astype(matlab_class)
with h5py.File(path, "w", userblock_size=512) as f:
    # HDF5 keeps the dimensions in the other order: MATLAB's column-major is its row-major.
    data = f.create_dataset(name, data=values.reshape(dims[::-1]), chunks=tuple(chunk[::-1]),
                            compression="gzip")
    data.attrs["MATLAB_class"] = np.bytes_(matlab_class)
header = b"MATLAB 7.3 MAT-file, written by make_chunked_index.py".ljust(116, b" ")
header += b"\0" * 8 + (0x0200).to_bytes(2, "little") + b"IM"
with open(path, "r+b") as f:
    f.write(header.ljust(512, b"\0"))
