#!/usr/bin/env python3
"""Turns the results of bench/run into one Markdown table.

    report.py OUT_DIR N [N ...]

Reads OUT_DIR/<N>-<name>.json (hyperfine exports), <N>-list-memory.txt
(/usr/bin/time -v) and <N>-bucket-bytes.txt, and prints the table: each
figure as a median and as a ratio to the cache floor of the same silo, the
peak memory of a listing against the size of the bucket files, and for the
largest silo whether each target is met. A second table puts the commands
run as typed (without quiet) beside their quiet runs.
"""
import json
import os
import re
import sys

# name, label, target kind, factor
OPERATIONS = [
    ("count", "count all (`ct all`)", "floor", 4),
    ("list", "list all to /dev/null (`lt all \"\"`)", "floor", 8),
    ("tag", "search by tag (`lt g=hot \"\"`)", "floor", 4),
    ("title", "search by title word (`lt t:zebrafish \"\"`)", "floor", 4),
    ("show", "show one (`dt <n>`)", "smallest", 3),
    ("add-tag", "add a tag to one (`ag <n> benchtag`)", "smallest", 3),
    ("create", "create one (`nt ...`)", "smallest", 3),
    ("cache-floor", "cache floor: every bucket file once (`cat meta/cache1_*`)", None, 0),
    ("ticket-floor", "ticket floor: every ticket file once", None, 0),
]


# The command line as typed: name, label, largest ratio of the run without
# quiet to the run with quiet.
TYPED = [
    ("typed-show", "`showticket <n>`", 2),
    ("typed-add-tag", "`addtag <n> benchtag`", 1.5),
    ("typed-select", "`selecttickets g=hot n`", 1.5),
    ("typed-count", "`counttickets '*'`", 1.5),
]


def median_ms(out, n, name):
    path = os.path.join(out, f"{n}-{name}.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)["results"][0]["median"] * 1000.0


def peak_kib(out, n):
    path = os.path.join(out, f"{n}-list-memory.txt")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    return int(m.group(1)) if m else None


def bucket_bytes(out, n):
    path = os.path.join(out, f"{n}-bucket-bytes.txt")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return int(f.read().strip() or 0)


def ms(value):
    if value is None:
        return "—"
    return f"{value:.1f} ms" if value < 100 else f"{value:.0f} ms"


def mib(value_bytes):
    return f"{value_bytes / 1048576:.1f} MiB"


def main():
    out = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]]
    largest, smallest = max(sizes), min(sizes)
    head = ["operation"] + [f"{n:,}" for n in sizes] + [f"target at {largest:,}", "met"]
    rows = [head, ["---"] * len(head)]
    floors = {n: median_ms(out, n, "cache-floor") for n in sizes}
    for name, label, kind, factor in OPERATIONS:
        cells = [label]
        for n in sizes:
            value = median_ms(out, n, name)
            cell = ms(value)
            if value is not None and floors[n] and name != "cache-floor":
                cell += f" ({value / floors[n]:.1f}×)"
            cells.append(cell)
        big = median_ms(out, largest, name)
        if kind == "floor":
            cells.append(f"≤ {factor} × cache floor")
            ok = big is not None and floors[largest] and big <= factor * floors[largest]
        elif kind == "smallest":
            small = median_ms(out, smallest, name)
            cells.append(f"≤ {factor} × at {smallest:,}")
            ok = big is not None and small and big <= factor * small
            if small:
                cells[-1] += f" (here {big / small:.1f}×)" if big is not None else ""
        else:
            cells.append("—")
            ok = None
        cells.append("—" if ok is None else ("yes" if ok else "**no**"))
        rows.append(cells)

    memory = ["peak memory of a listing (max RSS)"]
    buckets = ["bucket files (total size)"]
    for n in sizes:
        kib, size = peak_kib(out, n), bucket_bytes(out, n)
        if kib is None:
            memory.append("—")
        else:
            memory.append(mib(kib * 1024) + (f" ({kib * 1024 / size:.1f}×)" if size else ""))
        buckets.append(mib(size) if size is not None else "—")
    kib, size = peak_kib(out, largest), bucket_bytes(out, largest)
    memory.append("≤ 3 × bucket files")
    memory.append("yes" if kib and size and kib * 1024 <= 3 * size else "**no**")
    buckets += ["—", "—"]
    rows += [memory, buckets]

    print("Medians of hyperfine runs on a warm page cache; in brackets the ratio to")
    print("the cache floor of the same silo (peak memory: to the bucket files).")
    print()
    for row in rows:
        print("| " + " | ".join(row) + " |")

    typed = typed_rows(out, sizes, largest)
    if typed:
        print()
        print("The command line as typed (INFORMATION messages kept) against `quiet`:")
        print("each cell the median without `quiet`, in brackets its ratio to the median")
        print("with `quiet` of the same silo.")
        print()
        for row in typed:
            print("| " + " | ".join(row) + " |")


def typed_rows(out, sizes, largest):
    head = ["command"] + [f"{n:,}" for n in sizes] + [f"target at {largest:,}", "met"]
    rows = [head, ["---"] * len(head)]
    found = False
    for name, label, factor in TYPED:
        cells = [label]
        for n in sizes:
            typed, quiet = median_ms(out, n, name), median_ms(out, n, name + "-quiet")
            found = found or typed is not None
            cell = ms(typed)
            if typed is not None and quiet:
                cell += f" ({typed / quiet:.1f}× of {ms(quiet)})"
            cells.append(cell)
        typed, quiet = median_ms(out, largest, name), median_ms(out, largest, name + "-quiet")
        cells.append(f"≤ {factor} × `quiet`")
        ok = typed is not None and quiet and typed <= factor * quiet
        cells.append("yes" if ok else "**no**")
        rows.append(cells)
    return rows if found else []


if __name__ == "__main__":
    main()
