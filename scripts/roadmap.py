#!/usr/bin/env python3
"""Writes docs/model_roadmap.md: one line per file of model/, what it owns,
taken from the first sentence of the file's opening comment.

    python3 scripts/roadmap.py
"""
import os
import re

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
model = os.path.join(top, "model")
order = ["core", "core/state", "core/numerics", "input", "hydrology", "channel", "pipes",
         "sediment", "constituents", "output", "project", "calibration"]


def opening(path):
    lines = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("//"):
                break
            lines.append(line[2:].strip())
    text = " ".join(lines)
    # The first sentence: up to a full stop or semicolon before a capital or the
    # end, not the stop of an abbreviation such as "no." or "e.g.".
    m = re.match(r"(.+?(?<!\bno)(?<!e\.g)(?<!i\.e)[.;])(\s+(?=[A-Z(\"`])|$)", text)
    first = m.group(1) if m else text
    return (first[:-1] + "." if first.endswith(";") else first) or "(no opening comment)"


out = ["# Map of model/",
       "",
       "One line per file: what it owns, from the first sentence of its opening comment.",
       "The folders are layered core <- input <- hydrology, channel, pipes, sediment,",
       "constituents <- output <- project, calibration; `python3 scripts/layering.py`",
       "prints the includes and calls that go against that order. Written by",
       "`python3 scripts/roadmap.py`.",
       ""]
for folder in order:
    d = os.path.join(model, folder)
    files = sorted(f for f in os.listdir(d) if f.endswith((".h", ".cpp")))
    out += [f"## model/{folder}/", ""]
    out += [f"- `{f}`: {opening(os.path.join(d, f))}" for f in files]
    out.append("")
with open(os.path.join(top, "docs", "model_roadmap.md"), "w", encoding="utf-8") as f:
    f.write("\n".join(out))
