#!/usr/bin/python3
"""Lists which of the project's folders each folder's C++ sources include, and fails (status 1) on
an include that points up the layering: a folder may include itself and the folders of the layers
below it, never one of its own layer or above.

    /usr/bin/python3 scripts/check-layers.py [source root]

The order of the layers, lowest first, is the one in the design notes' folder table. tests/,
bench/ and the tests/ folders inside a layer (input/matreader/tests/) may include every layer and
are not checked. A folder of sources that the order does not name fails too, so that a new folder
is placed in it on purpose.
"""

import pathlib
import re
import sys

# Lowest first; the folders of one layer sit side by side and include none of each other.
LAYERS = [
    ["common"],
    ["cells"],
    ["input"],
    ["world"],
    ["coupling"],
    ["engine"],
    ["snapshots", "checkpoints"],
    ["spectra"],
    ["parallel"],
    ["driver"],
]
# May include every layer.
ABOVE_ALL = {"tests", "bench", "tools", "examples"}

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def layer_of(folder):
    for level, folders in enumerate(LAYERS):
        if folder in folders:
            return level
    return None


def owner(relative):
    """The folder whose rules the file at this path (relative to the root) follows, or None for a
    file that no rule covers (a test, a benchmark)."""
    parts = relative.parts
    if len(parts) < 2 or parts[0] in ABOVE_ALL or "tests" in parts[1:-1]:
        return None
    return parts[0]


def check(root):
    faults = []
    included = {}  # folder -> {included folder: count}
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        if relative.parts[0].startswith("build") or relative.parts[0].startswith("."):
            continue
        folder = owner(relative)
        if folder is None:
            continue
        level = layer_of(folder)
        if level is None:
            faults.append(f"{relative}: folder {folder}/ is not in the order of the layers "
                          f"(scripts/check-layers.py)")
            continue
        counts = included.setdefault(folder, {})
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or "/" not in match.group(1):
                continue
            target = match.group(1).split("/", 1)[0]
            target_level = layer_of(target)
            if target_level is None:
                continue  # a library's header, not one of ours
            counts[target] = counts.get(target, 0) + 1
            if target == folder:
                continue
            if target_level >= level:
                where = "beside" if target_level == level else "above"
                faults.append(f"{relative}:{number}: includes {match.group(1)}, "
                              f"{target}/ is {where} {folder}/")
    return included, faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    included, faults = check(root.resolve())
    for folders in LAYERS:
        for folder in folders:
            if folder in included:
                others = sorted((f for f in included[folder] if f != folder), key=layer_of)
                print(f"{folder}/: {' '.join(f + '/' for f in others) or '-'}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) against the order of the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
