#!/usr/bin/python3
"""Writes the benchmark case of make_case.py with every object map in the compact form: for map M,
M_materials (a K x 1 cell array of the distinct structs) and M_index (the NX x NY x NZ positions
into it, counted from 1; uint8, uint16 or uint32, the smallest that holds K).

    /usr/bin/python3 make_compact_case.py N STEPS output.mat [--vacuum] [--v73]

Compressed level 5 (scipy) by default; --v73 writes HDF5 in MATLAB's layout (h5py), the index
chunked and deflated. (make_case.py --compact writes the level-5 form with the toolkit, quickly.)
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_case  # noqa: E402


def compact(variables):
    """The variables with each object map (a numpy object array of dicts, the distinct structs
    shared) replaced by its list of materials and its index."""
    out = {}
    for name, value in variables.items():
        if not (name.startswith("objectMap") and value.dtype == object):
            out[name] = value
            continue
        positions, materials = {}, []
        codes = np.empty(value.size, dtype=np.uint32)
        for j, cell in enumerate(value.ravel(order="F")):
            key = id(cell)
            if key not in positions:
                materials.append(cell)
                positions[key] = len(materials)
            codes[j] = positions[key]
        kind = np.uint8 if len(materials) < 256 else np.uint16 if len(materials) < 65536 else np.uint32
        listed = np.empty((len(materials), 1), dtype=object)
        for k, material in enumerate(materials):
            listed[k, 0] = material
        out[name + "_materials"] = listed
        out[name + "_index"] = codes.astype(kind).reshape(value.shape, order="F")
    return out


def write_v7(path, variables):
    from scipy.io import savemat
    savemat(path, variables, do_compression=True)


def write_v73(path, variables):
    import h5py

    def matlab(dataset, matlab_class):
        dataset.attrs["MATLAB_class"] = np.bytes_(matlab_class)
        return dataset

    def numbers(group, name, value, **options):
        array = np.asarray(value)
        if array.ndim < 2:
            array = array.reshape(1, -1)
        # HDF5 keeps MATLAB's dimensions in the other order: its row-major is MATLAB's column-major.
        matlab_class = {"float64": "double", "float32": "single"}.get(array.dtype.name,
                                                                      array.dtype.name)
        return matlab(group.create_dataset(name, data=array.T, **options), matlab_class)

    def value_of(group, name, value):
        if isinstance(value, str):
            codes = np.frombuffer(value.encode("utf-16-le"), dtype=np.uint16).reshape(-1, 1)
            return matlab(group.create_dataset(name, data=codes), "char")
        if isinstance(value, dict):
            struct = group.create_group(name)
            struct.attrs["MATLAB_class"] = np.bytes_("struct")
            for field, v in value.items():
                value_of(struct, field, v)
            return struct
        return numbers(group, name, np.asarray(value, dtype=float))

    with h5py.File(path, "w", userblock_size=512) as f:
        refs = f.create_group("#refs#")
        for name, value in variables.items():
            if isinstance(value, np.ndarray) and value.dtype == object:
                elements = [value_of(refs, f"{name}_{k}", v).ref
                            for k, v in enumerate(value.ravel(order="F"))]
                cells = np.array(elements, dtype=h5py.ref_dtype).reshape(value.shape, order="F")
                matlab(f.create_dataset(name, data=cells.T), "cell")
            elif name.endswith("_index"):
                numbers(f, name, value, chunks=True, compression="gzip", compression_opts=1)
            else:
                value_of(f, name, value)
    header = b"MATLAB 7.3 MAT-file, written by make_compact_case.py".ljust(116, b" ")
    header += b"\0" * 8 + (0x0200).to_bytes(2, "little") + b"IM"
    with open(path, "r+b") as f:
        f.write(header.ljust(512, b"\0"))


def main():
    v73 = "--v73" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--v73"]
    writer = write_v73 if v73 else write_v7
    make_case.savemat = lambda path, variables, **options: writer(path, compact(variables))
    sys.argv = [sys.argv[0]] + args
    make_case.main()


if __name__ == "__main__":
    main()
