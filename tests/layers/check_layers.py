#!/usr/bin/python3
"""Checks that every source file under a source tree includes only headers of
its own folder and of the folders below it in the layer order.

    check_layers.py SOURCE_DIR LAYER [LAYER...]

LAYERs are the top folders of SOURCE_DIR, lowest first. A folder that is not
in the order, or an include of one, is reported too: a new subsystem must be
given its place before it is used. Exits 1 with one line per fault."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")


def layer_faults(source_dir, layers):
    rank = {name: i for i, name in enumerate(layers)}
    faults = []
    for folder in sorted(os.listdir(source_dir)):
        path = os.path.join(source_dir, folder)
        if not os.path.isdir(path):
            continue
        if folder not in rank:
            faults.append("%s: folder has no place in the layer order" % folder)
            continue
        for directory, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                file_path = os.path.join(directory, name)
                with open(file_path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                shown = os.path.relpath(file_path, source_dir)
                for included in dict.fromkeys(INCLUDE.findall(text)):
                    if included not in rank:
                        faults.append("%s: includes %s/, which has no place in the layer order"
                                      % (shown, included))
                    elif rank[included] > rank[folder]:
                        faults.append("%s: includes %s/, a layer above %s/"
                                      % (shown, included, folder))
    return faults


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    faults = layer_faults(argv[1], argv[2:])
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("layers: " + " < ".join(argv[2:]) + ": no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
