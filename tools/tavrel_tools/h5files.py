"""What the readers of tavrel's HDF5 files (snapshots.h5, checkpoint.h5) share: opening one with
its format checked, and its text attributes."""
import os

import numpy as np


def text(value):
    """An HDF5 string attribute as str, whether stored fixed-length or variable-length."""
    if isinstance(value, np.ndarray):
        value = value.ravel()[0] if value.size else ""
    if isinstance(value, (bytes, np.bytes_)):
        value = value.decode("utf-8", "replace")
    return str(value).rstrip("\0")


def open_file(path, fmt, error, what):
    """The HDF5 file at path, open for reading, whose format attribute is fmt; error(one line)
    when it is missing, not HDF5 or of another format. what names the kind: "a snapshot file"."""
    import h5py
    if not os.path.isfile(path):
        raise error("cannot open %s: no such file" % path)
    try:
        f = h5py.File(path, "r")
    except OSError:
        raise error("%s is not %s (not an HDF5 file)" % (path, what)) from None
    found = text(f.attrs["format"]) if "format" in f.attrs else None
    if found != fmt:
        f.close()
        raise error("%s is not %s: its format attribute is %s, not %r"
                    % (path, what, "missing" if found is None else repr(found), fmt))
    return f
