#!/usr/bin/env python3
"""Prints how the folders of model/ depend on each other.

    python3 scripts/layering.py [build folder]

The folders are layered core <- input <- hydrology, channel, pipes, sediment,
constituents <- output <- project, calibration: a folder includes and calls its
own layer's neighbours and the layers below it, never a layer above. Printed:
  - the folder pairs whose includes go against that order, with the count of
    include lines (project and calibration, the top layer, are counted both ways);
  - the cycles of includes that cross layers, and, given a build folder holding
    the objects of korva's libraries, the cycles of calls that cross layers (the
    calls read from the objects' relocations; inline functions of headers are
    walked through, not counted);
  - the source files outside pipes/ and core/ whose functions the pipe-network
    coupling step reaches by calls, directly or through others (needs the build);
  - the two grep checks: core headers and sources that include a folder above
    input, and how many files of model/ write out their own `at(int)`.
"""
import os
import re
import subprocess
import sys
from collections import defaultdict

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
model = os.path.join(top, "model")
layer = {"core": 0, "input": 1, "hydrology": 2, "channel": 2, "pipes": 2, "sediment": 2,
         "constituents": 2, "output": 3, "project": 4, "calibration": 4}
coupling_step = "step_superlink_coupling"


def folder_of(path):
    rel = os.path.relpath(path, model).split(os.sep)
    return rel[0] if len(rel) > 1 else None


def against(a, b):
    if a == b:
        return False
    return layer[b] > layer[a] or (layer[a] == layer[b] == 4)


def cycles(edges):
    """The cycles that cross layers: every edge to a higher layer from whose end
    the edges lead back to its start, with the shortest such way back. Folders of
    one layer call each other freely, so cycles within a layer are not counted."""
    out = []
    for a in sorted(edges):
        for b in sorted(edges[a]):
            if layer[b] <= layer[a]:
                continue
            back, todo = {b: None}, [b]
            while todo and a not in back:
                nxt = []
                for v in todo:
                    for w in sorted(edges.get(v, ())):
                        if w not in back:
                            back[w] = v
                            nxt.append(w)
                todo = nxt
            if a in back:
                way, v = [], a
                while v is not None:
                    way.append(v)
                    v = back[v]
                out.append([a] + way[::-1])
    return out


def model_files(suffixes):
    for root, _, files in os.walk(model):
        for f in sorted(files):
            if f.endswith(suffixes):
                yield os.path.join(root, f)


def include_figures():
    pairs = defaultdict(int)
    edges = defaultdict(set)
    for path in model_files((".h", ".cpp")):
        a = folder_of(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r'\s*#\s*include\s+"model/([a-z_]+)/', line)
                if not m or m.group(1) == a:
                    continue
                b = m.group(1)
                edges[a].add(b)
                if against(a, b):
                    pairs[(a, b)] += 1
    print(f"folder pairs including against the order: {len(pairs)}")
    for (a, b), n in sorted(pairs.items()):
        print(f"  {a} -> {b}: {n}")
    groups = cycles(edges)
    print(f"include cycles across layers: {len(groups)}")
    for g in groups:
        print("  " + " -> ".join(g))


def objects(build):
    for root, _, files in os.walk(build):
        for f in files:
            if not f.endswith(".cpp.o"):
                continue
            path = os.path.join(root, f)
            m = re.search(r"korva_[a-z_]+\.dir/(model/[a-z_0-9/]+\.cpp)\.o$", path)
            # Objects of sources that have since moved or gone are left out.
            if m and os.path.exists(os.path.join(top, m.group(1))):
                yield m.group(1), path


def call_figures(build):
    strong = {}            # global function -> source file
    local = {}             # (source file, local function) -> source file
    weak = {}              # inline function -> the object copy that is walked
    refs = defaultdict(set)  # (source file, function) -> referenced names
    for src, obj in sorted(objects(build)):
        nm = subprocess.run(["nm", "--defined-only", obj], capture_output=True, text=True).stdout
        for line in nm.splitlines():
            parts = line.split()
            if len(parts) != 3:
                continue
            kind, name = parts[1], parts[2]
            if kind == "T":
                strong[name] = src
            elif kind == "t":
                local[(src, name)] = src
            elif kind in "WV" and name not in weak:
                weak[name] = src
        dump = subprocess.run(["objdump", "-dr", "--no-show-raw-insn", obj],
                              capture_output=True, text=True).stdout
        current = None
        for line in dump.splitlines():
            m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
            if m:
                current = m.group(1)
                continue
            m = re.search(r"R_X86_64_\w+\s+([^\s+-]+)", line)
            if m and current:
                refs[(src, current)].add(m.group(1))

    def resolve(src, name):
        """The (file, function) a reference from `src` lands on, and whether it counts."""
        if (src, name) in local:
            return (src, name), False
        if name in strong:
            return (strong[name], name), True
        if name in weak:
            return (weak[name], name), False
        return None, False

    calls = defaultdict(set)
    for (src, fn), names in refs.items():
        a = folder_of(os.path.join(top, src))
        seen, todo = set(), [(src, n) for n in names]
        while todo:
            s, n = todo.pop()
            target, counts = resolve(s, n)
            if target is None or target in seen:
                continue
            seen.add(target)
            if counts:
                b = folder_of(os.path.join(top, target[0]))
                if b != a:
                    calls[a].add(b)
            else:
                todo.extend((target[0], x) for x in refs.get(target, ()))
    groups = cycles(calls)
    print(f"call cycles across layers: {len(groups)}")
    for g in groups:
        print("  " + " -> ".join(g))
    upward = sorted((a, b) for a, bs in calls.items() for b in bs if against(a, b))
    print(f"folder pairs calling against the order: {len(upward)}")
    for a, b in upward:
        print(f"  {a} -> {b}")

    starts = [k for k in refs if coupling_step in k[1] and strong.get(k[1]) == k[0]]
    reached, todo = set(), list(starts)
    while todo:
        key = todo.pop()
        if key in reached:
            continue
        reached.add(key)
        for n in refs.get(key, ()):
            target, _ = resolve(key[0], n)
            if target is not None:
                todo.append(target)
    files = sorted({src for src, fn in reached
                    if folder_of(os.path.join(top, src)) not in ("pipes", "core")
                    and (strong.get(fn) == src or (src, fn) in local)})
    print(f"files outside pipes/ and core/ the pipe coupling step reaches: {len(files)}")
    for f in files:
        print("  " + f)


def grep_figures():
    upper = re.compile(r'#include "model/(channel|pipes|constituents|sediment|project|calibration)/')
    found = []
    for path in model_files((".h", ".cpp")):
        if folder_of(path) != "core":
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            if any(upper.search(line) for line in f):
                found.append(os.path.relpath(path, top))
    print(f"core files including a folder above input: {len(found)}")
    for f in found:
        print("  " + f)
    n = 0
    for path in model_files((".h", ".cpp")):
        with open(path, encoding="utf-8", errors="replace") as f:
            n += sum("std::size_t at(int" in line for line in f)
    print(f"lines of model/ defining std::size_t at(int: {n}")


include_figures()
if len(sys.argv) > 1:
    call_figures(sys.argv[1])
grep_figures()
