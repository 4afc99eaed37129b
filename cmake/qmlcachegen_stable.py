#!/usr/bin/env python3
"""Runs qmlcachegen, then gives its C++ one order of register declarations.

qmlcachegen declares a compiled binding's registers in the order of a hash keyed by heap
addresses, so the same QML gives different C++ on every run and ccache never reuses the objects
(about 150 of them, the costliest compiles of a cached build). The declarations have no
initialisers, so their order means nothing; sorting each run of them makes the output a function
of the QML alone. Usage: qmlcachegen_stable.py <qmlcachegen> <its arguments>
"""
import os
import re
import subprocess
import sys

DECLARATION = re.compile(r"^[A-Za-z_][A-Za-z0-9_:<>, ]*[ *&]r[0-9]+_[0-9]+;$")


def stable(lines):
    out, run = [], []
    for line in lines:
        if DECLARATION.match(line.rstrip("\n")):
            run.append(line)
            continue
        out.extend(sorted(run))
        run = []
        out.append(line)
    out.extend(sorted(run))
    return out


def main():
    status = subprocess.call(sys.argv[1:])
    if status != 0:
        return status
    args = sys.argv[2:]
    if "-o" not in args or args.index("-o") + 1 >= len(args):
        return 0
    path = args[args.index("-o") + 1]
    if not path.endswith(".cpp") or not os.path.isfile(path):
        return 0
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    ordered = stable(lines)
    if ordered != lines:
        with open(path + ".stable", "w", encoding="utf-8") as f:
            f.writelines(ordered)
        os.replace(path + ".stable", path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
