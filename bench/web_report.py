#!/usr/bin/env python3
"""Turns the results of bench/web into Markdown tables.

    web_report.py OUT_DIR SECONDS N [N ...]

Reads OUT_DIR/<N>-<name>-c<connections>.json (the RESULT line of
bench/web.lua), <N>-cli-<name>.json (hyperfine exports), <N>-list-bytes.txt,
<N>-list-peak-kib.txt, <N>-rss-*-kib.txt, <N>-bucket-bytes.txt,
<N>-<name>-c<connections>-ticks.txt (the server's processor time over the
run, in clock ticks) and clock-ticks.txt, and prints per silo size one table
(requests per second, median and 99th percentile latency at 1 and 15
connections, the server's processor time per answer at 15, the command
line's median for the same selection, and the ratios), the server's memory
and the whole listing's figures, and for the largest silo whether each
target is met. twhall rows (names starting
with "hall-") are added when present.
"""
import json
import os
import sys

# name, label, what the 1-connection median is compared with
# ("floor" or the command line's result name), command line label
REQUESTS = [
    ("floor", "`GET /code2.js` (floor, 54 bytes)", None, None),
    ("ticket", "`GET /api/ticket/N` (random N)", "floor", None),
    ("thl", "`GET /api/thl/N` (random N)", "floor", None),
    ("slt", "`GET /api/slt/all/n`", "count", "`ct all`"),
    ("tag", "`GET /api/list/g=hot/n` (1% tag)", "tag", "`lt g=hot \"\"`"),
    ("list", "`GET /api/list/all/n`", "list", "`lt all \"\"`"),
    ("update", "`POST /api/update` (add a tag, random N)", "add-tag", "`ag <n> benchtag`"),
    ("hall-floor", "twhall behind nginx (TLS): `GET /code2.js`", None, None),
    ("hall-ticket", "twhall behind nginx (TLS): `GET /api/ticket/N`", "hall-floor", None),
    ("hall-tag", "twhall behind nginx (TLS): `GET /api/list/g=hot/n`", "tag", "`lt g=hot \"\"`"),
]


def load(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        text = f.read().strip()
    if not text:
        return None
    return json.loads(text) if path.endswith(".json") else text


def wrk(out, n, name, conns):
    return load(os.path.join(out, f"{n}-{name}-c{conns}.json"))


def cli_ms(out, n, name):
    data = load(os.path.join(out, f"{n}-cli-{name}.json"))
    return data["results"][0]["median"] * 1000.0 if data else None


def number(out, n, name):
    value = load(os.path.join(out, f"{n}-{name}.txt"))
    return int(value) if value is not None else None


def cpu_ms(out, n, name, conns):
    """The server's processor time (user and system) per answer of a run."""
    ticks = number(out, n, f"{name}-c{conns}-ticks")
    clock = load(os.path.join(out, "clock-ticks.txt"))
    clock = int(clock) if clock else None
    result = wrk(out, n, name, conns)
    if ticks is None or not clock or not result or not result["requests"]:
        return None
    return ticks / clock * 1000.0 / result["requests"]


def rps(result):
    return result["requests"] / (result["duration_us"] / 1e6) if result else None


def p50_ms(result):
    return result["p50_us"] / 1000.0 if result else None


def p99_ms(result):
    return result["p99_us"] / 1000.0 if result else None


def bad(result):
    if not result:
        return 0
    return sum(result[k] for k in ("connect_errors", "read_errors", "write_errors", "timeouts",
                                   "status_errors", "not_ticket") if k in result)


def ms(value):
    if value is None:
        return "—"
    if value < 1:
        return f"{value:.3f} ms"
    return f"{value:.2f} ms" if value < 100 else f"{value:.0f} ms"


def per_s(value):
    return "—" if value is None else f"{value:,.0f}/s"


def mib(value_bytes):
    return "—" if value_bytes is None else f"{value_bytes / 1048576:.1f} MiB"


def ratio(a, b):
    return f"{a / b:.2f}×" if a is not None and b else "—"


def size_table(out, n):
    rows = [["request", "1 conn: req/s", "median", "p99", "15 conns: req/s", "median", "p99",
             "15/1 req/s", "CPU per answer at 15", "command line (median)",
             "1-conn median ÷ floor or command line", "failed"]]
    rows.append(["---"] * len(rows[0]))
    for name, label, against, cli_label in REQUESTS:
        one, many = wrk(out, n, name, 1), wrk(out, n, name, 15)
        if one is None and many is None:
            continue
        cells = [label, per_s(rps(one)), ms(p50_ms(one)), ms(p99_ms(one)), per_s(rps(many)),
                 ms(p50_ms(many)), ms(p99_ms(many)), ratio(rps(many), rps(one)),
                 ms(cpu_ms(out, n, name, 15))]
        if against is None:
            cells += ["—", "—"]
        elif cli_label is None:
            base = p50_ms(wrk(out, n, against, 1))
            cells += ["—", ratio(p50_ms(one), base) + " of the floor"]
        else:
            base = cli_ms(out, n, against)
            cells += [f"{ms(base)} ({cli_label})", ratio(p50_ms(one), base)]
        cells.append(str(bad(one) + bad(many)))
        rows.append(cells)
    return rows


def print_rows(rows):
    for row in rows:
        print("| " + " | ".join(row) + " |")


def main():
    out, seconds = sys.argv[1], sys.argv[2]
    sizes = [int(s) for s in sys.argv[3:]]
    largest = max(sizes)
    print(f"wrk runs of {seconds} s after 1 s of warm-up; latencies are wrk's percentiles,")
    print("command-line figures hyperfine medians (warm page cache, process start included).")
    print("\"failed\" counts wrk's connect, read, write and timeout errors and answers")
    print("other than 2xx/3xx, and for updates answers that are not a ticket answer. \"CPU per")
    print("answer\" is the server's user and system time over the 15-connection run divided by")
    print("its answers.")
    for n in sizes:
        print()
        print(f"### {n:,} tickets")
        print()
        print_rows(size_table(out, n))
        size, peak = number(out, n, "list-bytes"), number(out, n, "list-peak-kib")
        buckets = number(out, n, "bucket-bytes")
        idle = number(out, n, "rss-idle-kib")
        if idle is not None:
            print()
            print(f"Server idle with the cache loaded: resident {mib(idle * 1024)}"
                  + (f" ({idle * 1024 / buckets:.2f} × the bucket files)" if buckets else "") + ".")
        before, after = number(out, n, "rss-before-kib"), number(out, n, "rss-after-kib")
        list_ms = p50_ms(wrk(out, n, "list", 1))
        print()
        line = f"Whole listing: answer {mib(size)}"
        if size and list_ms:
            line += f", written at {size / 1e6 / (list_ms / 1000):.0f} MB/s (answer ÷ median)"
        line += f"; bucket files {mib(buckets)}"
        if peak is not None:
            line += f"; server's peak resident memory during it {mib(peak * 1024)}"
            if buckets and size:
                line += f" ({peak * 1024 / (buckets + size):.2f} × (buckets + answer))"
        if before is not None:
            line += f"; resident before {mib(before * 1024)}"
        if after is not None:
            line += f", after the updates {mib(after * 1024)}"
        print(line + ".")

    n = largest
    one = lambda name: wrk(out, n, name, 1)
    many = lambda name: wrk(out, n, name, 15)
    targets = []

    def target(text, value_text, ok):
        targets.append([text, value_text, "—" if ok is None else ("yes" if ok else "**no**")])

    floor_ms, floor_cpu = p50_ms(one("floor")), cpu_ms(out, n, "floor", 15)
    for name, what, median_limit, cpu_limit in [
            ("ticket", "ticket", None, None), ("thl", "thl", None, None),
            ("slt", "slt", 10.0, 10.0), ("tag", "list of the 1% tag", 5.0, 5.0)]:
        t, c = p50_ms(one(name)), cpu_ms(out, n, name, 15)
        if median_limit is None:
            target(f"{what}: median ≤ 3 × floor's at 1 conn", ratio(t, floor_ms),
                   None if t is None or not floor_ms else t <= 3 * floor_ms)
            target(f"{what}: CPU per answer ≤ 3 × floor's", ratio(c, floor_cpu),
                   None if c is None or not floor_cpu else c <= 3 * floor_cpu)
        else:
            target(f"{what}: median ≤ {median_limit:.0f} ms at 1 conn", ms(t),
                   None if t is None else t <= median_limit)
            target(f"{what}: CPU per answer ≤ {cpu_limit:.0f} ms", ms(c),
                   None if c is None else c <= cpu_limit)
        a, b = rps(many(name)), rps(one(name))
        target(f"{what}: req/s at 15 conns ≥ 4 × at 1", ratio(a, b),
               None if not a or not b else a >= 4 * b)
    size, list_ms = number(out, n, "list-bytes"), p50_ms(one("list"))
    speed = size / 1e6 / (list_ms / 1000) if size and list_ms else None
    target("list all: answer written at ≥ 600 MB/s", "—" if speed is None else f"{speed:.0f} MB/s",
           None if speed is None else speed >= 600)
    peak, buckets = number(out, n, "list-peak-kib"), number(out, n, "bucket-bytes")
    limit = 2 * (buckets + size) if buckets and size else None
    target("list all: peak memory ≤ 2 × (buckets + answer)",
           "—" if peak is None or not limit else f"{mib(peak * 1024)} of {mib(limit)}",
           None if peak is None or not limit else peak * 1024 <= limit)
    idle = number(out, n, "rss-idle-kib")
    limit = 1.5 * buckets if buckets else None
    target("idle server with the cache loaded ≤ 1.5 × buckets",
           "—" if idle is None or not limit else f"{mib(idle * 1024)} of {mib(limit)}",
           None if idle is None or not limit else idle * 1024 <= limit)
    a, b = p50_ms(one("update")), cli_ms(out, n, "add-tag")
    target("update: ≤ 1/2 of `ag`", ratio(a, b), None if a is None or not b else a <= b / 2)
    a, b = rps(many("update")), rps(one("update"))
    target("update: req/s at 15 conns ≥ 3 × at 1", ratio(a, b),
           None if not a or not b else a >= 3 * b)
    print()
    print(f"Targets at {n:,} tickets (ratios from this run):")
    print()
    print_rows([["target", "here", "met"], ["---", "---", "---"]] + targets)


if __name__ == "__main__":
    main()
