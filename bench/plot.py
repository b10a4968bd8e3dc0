#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Draws the performance plots of doc/performance.md from what `make bench`
prints (the whole-run tables of bench/compare.sh and the small-file table of
bench/small.sh), with matplotlib (Debian: python3-matplotlib).

    make bench | tee bench.txt
    bench/plot.py bench.txt doc

writes doc/perf-whole-runs.png and doc/perf-small-file.png.
"""
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def tables(text):
    """The Markdown tables of the text, each as (title, header, rows): the
    title is the last non-empty line before the table."""
    found = []
    lines = text.splitlines()
    i = 0
    title = ""
    while i < len(lines):
        line = lines[i].strip()
        if line.startswith("|") and i + 1 < len(lines) and re.match(r"^\|[-:| ]+\|$", lines[i + 1].strip()):
            header = [c.strip() for c in line.strip("|").split("|")]
            rows = []
            i += 2
            while i < len(lines) and lines[i].strip().startswith("|"):
                rows.append([c.strip() for c in lines[i].strip().strip("|").split("|")])
                i += 1
            found.append((title, header, rows))
            continue
        if line:
            title = line
        i += 1
    return found


def number(cell):
    try:
        return float(cell)
    except ValueError:
        return None


def whole_runs(found, out):
    runs = [(t.rstrip(":"), rows) for t, h, rows in found if h[:2] == ["tool", "compress MB/s"]]
    if not runs:
        sys.exit("no whole-run tables (bench/compare.sh) in the input")
    panels = [("compress: time / huff's", 2), ("restore: time / huff's", 4), ("archive size / input", 5)]
    fig, axes = plt.subplots(1, 3, figsize=(12, 4.2))
    width = 0.8 / len(runs)
    for ax, (label, col) in zip(axes, panels):
        tools = []
        for _, rows in runs:
            for r in rows:
                if number(r[col]) is not None and r[0] not in tools:
                    tools.append(r[0])
        for k, (title, rows) in enumerate(runs):
            values = {r[0]: number(r[col]) for r in rows}
            ys = [values.get(t) or 0 for t in tools]
            xs = [j + (k - (len(runs) - 1) / 2) * width for j in range(len(tools))]
            bars = ax.bar(xs, ys, width, label=title)
            ax.bar_label(bars, fmt="%.2f", fontsize=7, padding=1)
        ax.set_xticks(range(len(tools)))
        ax.set_xticklabels([t.replace("huff d, progress lines through a pipe", "huff d | cat") for t in tools],
                           rotation=30, ha="right", fontsize=8)
        ax.set_title(label, fontsize=10)
        ax.grid(axis="y", alpha=0.3)
        ax.set_axisbelow(True)
        ax.margins(y=0.1)
    axes[0].legend(fontsize=8)
    fig.suptitle("Whole runs, 2 cores: time of each tool relative to huff (lower is faster)", fontsize=11)
    fig.tight_layout()
    fig.savefig(f"{out}/perf-whole-runs.png", dpi=100)
    plt.close(fig)


def small_file(found, out):
    small = [(t, rows) for t, h, rows in found if h[:2] == ["command", "ms per run"]]
    if not small:
        return
    title, rows = small[-1]
    labels = [r[0] for r in rows]
    ys = [number(r[2]) or 0 for r in rows]
    colors = ["tab:blue" if label.startswith("huff") else "tab:gray" for label in labels]
    fig, ax = plt.subplots(figsize=(8, 3.6))
    bars = ax.bar(range(len(labels)), ys, color=colors)
    ax.bar_label(bars, fmt="%.2f", fontsize=8, padding=1)
    ax.set_xticks(range(len(labels)))
    ax.set_xticklabels(labels, rotation=30, ha="right", fontsize=8)
    ax.set_ylabel("time / cat's")
    ax.set_title("A 1,000-byte file: time a run relative to cat (starting the program is most of it)", fontsize=10)
    ax.grid(axis="y", alpha=0.3)
    ax.set_axisbelow(True)
    ax.margins(y=0.1)
    fig.tight_layout()
    fig.savefig(f"{out}/perf-small-file.png", dpi=100)
    plt.close(fig)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plot.py <make bench output> <output folder>")
    with open(sys.argv[1], encoding="utf-8") as f:
        found = tables(f.read())
    whole_runs(found, sys.argv[2])
    small_file(found, sys.argv[2])


if __name__ == "__main__":
    main()
