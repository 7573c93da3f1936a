#!/usr/bin/env python3
"""Fails on any include cycle between the files of a source folder.

A header and the source file beside it with the same name are one unit: "a.cpp" including "b.h"
while "b.cpp" includes "a.h" is a cycle, though no header includes itself. A quoted include is
looked for beside the file that names it, then from the source folder, then as the end of a path
below it (the build's rooms name a folder by its last part); what is found nowhere (a generated
header) is left out.

    include_cycles.py SOURCE_FOLDER
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")


def unit_of(path):
    return os.path.splitext(path)[0]


def files_below(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith(SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def resolve(name, including, files):
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if beside in files:
        return beside
    if name in files:
        return name
    ending = [path for path in files if path.endswith("/" + name)]
    return ending[0] if len(ending) == 1 else None


def graph_of(root):
    files = set(files_below(root))
    edges = {}
    for path in sorted(files):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            names = INCLUDE.findall(source.read())
        unit = unit_of(path)
        edges.setdefault(unit, set())
        for name in names:
            target = resolve(name, path, files)
            if target is not None and unit_of(target) != unit:
                edges[unit].add(unit_of(target))
    return edges


def cycles_of(edges):
    """The strongly connected components with more than one unit (Tarjan's algorithm)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(start):
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            unit, targets = work[-1]
            for target in targets:
                if target not in index:
                    index[target] = low[target] = counter[0]
                    counter[0] += 1
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(edges.get(target, ())))))
                    break
                if target in on_stack:
                    low[unit] = min(low[unit], index[target])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[unit])
                if low[unit] == index[unit]:
                    component = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        component.append(member)
                        if member == unit:
                            break
                    if len(component) > 1:
                        found.append(sorted(component))

    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    return sorted(found)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    cycles = cycles_of(graph_of(argv[1]))
    for cycle in cycles:
        print("include cycle: " + " <-> ".join(cycle))
    return 1 if cycles else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
