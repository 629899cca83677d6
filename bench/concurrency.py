#!/usr/bin/env python3
"""Many writers at once on one silo; run by bench/concurrency.

    concurrency.py OUT_DIR WORK_DIR BUILD N [BASELINE_BUILD]

BUILD (and BASELINE_BUILD when given) are build folders holding tidewell and
tw_gen_silo; BUILD also tw_lock_bench. Makes a silo of N tickets with BUILD's
generator in WORK_DIR, then for each build, on a fresh copy of that silo
each time, the two right after each other:

  - 200 creations (`tidewell quiet nt ...`), one process after another;
  - the same 200 creations by 8 processes at once, 25 each, one after
    another within each process;
  - 200 tag additions (`tidewell quiet ag <n> <tag>`) on 8 tickets, one
    after another, and the same by 8 processes at once, one ticket each;

checking that no command failed, that the creations gave 200 distinct
numbers and that state.json counts them, and that every ticket has its
25 tags. Each figure is the median of BENCH_REPEAT runs (default 3), taken in
turns between the builds; the ratios are the medians of each run's ratio.
Then, with BUILD only: 15 threads of one process taking and releasing the
reader lock 1,000 times each while a writer process takes the exclusive lock
every 10 ms (tw_lock_bench readers), and the parts of one lock cycle
(tw_lock_bench parts).

With BASELINE_BUILD and a silo of 100,000 tickets (BENCH_SILO100K, a silo
made by tw_gen_silo, copied first; else one is generated), single
uncontended `dt`, `ag` and `nt` of both builds are timed side by side with
hyperfine (medians of 50 runs each, the builds taking turns ten runs at a
time).

Writes OUT_DIR/concurrency.json and OUT_DIR/concurrency.md (the table) and
prints the table.
"""
import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

WRITERS = 8
EACH = 25
THREADS = 15
ROUNDS = 1000
PERIOD_MS = 10
SINGLE_TURNS = 5


def env_for(home):
    env = {"PATH": os.environ["PATH"], "USER": "bencher", "LANG": "C.UTF-8", "HOME": home}
    if os.environ.get("TZ"):
        env["TZ"] = os.environ["TZ"]
    return env


def copy_silo(base, work, name):
    """A copy of the silo Base and a HOME whose configuration points to it."""
    silo = os.path.join(work, "silo-" + name)
    home = os.path.join(work, "home-" + name)
    shutil.rmtree(silo, ignore_errors=True)
    shutil.rmtree(home, ignore_errors=True)
    subprocess.run(["cp", "-a", base, silo], check=True)
    os.makedirs(home)
    with open(os.path.join(home, ".tidewell"), "w") as f:
        json.dump({"active_silo": silo, "known_silos": [silo]}, f, indent=2)
    subprocess.run(["sync"], check=True)
    return silo, home


def state_counts(silo):
    with open(os.path.join(silo, "meta", "state.json")) as f:
        state = json.load(f)
    return state["tickets_issued"], state["previous_ticket_number"]


def ticket_count(silo):
    return len(os.listdir(os.path.join(silo, "data", "tickets")))


def run_lines(tw, env, commands):
    """Runs the commands one after another; the failures' texts."""
    failures = []
    for words in commands:
        p = subprocess.run([tw, "quiet"] + words, env=env, capture_output=True, text=True)
        if p.returncode != 0:
            failures.append(" ".join(words) + ": " + (p.stdout + p.stderr).strip()[-300:])
    return failures


def timed(tw, env, lines_per_process):
    """Runs each list of commands in a process of its own, all at once; the
    wall time in seconds and the failures."""
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(len(lines_per_process)) as pool:
        results = list(pool.map(lambda lines: run_lines(tw, env, lines), lines_per_process))
    return time.monotonic() - start, [f for r in results for f in r]


def creations(tw, base, work, parallel):
    silo, home = copy_silo(base, work, "create")
    issued, previous = state_counts(silo)
    files = ticket_count(silo)
    command = ["nt", "Concurrency benchmark", "norule", "Made by bench/concurrency"]
    if parallel:
        lines = [[command] * EACH for _ in range(WRITERS)]
    else:
        lines = [[command] * (WRITERS * EACH)]
    seconds, failures = timed(tw, env_for(home), lines)
    n = WRITERS * EACH
    if ticket_count(silo) != files + n:
        failures.append(f"{ticket_count(silo) - files} new ticket files, not {n}")
    if state_counts(silo) != (issued + n, previous + n):
        failures.append(f"state.json says {state_counts(silo)}, not {(issued + n, previous + n)}")
    return seconds, failures


def tag_additions(tw, base, work, parallel):
    silo, home = copy_silo(base, work, "tag")
    tickets = sorted(os.listdir(os.path.join(silo, "data", "tickets")))[:WRITERS]
    numbers = [t[: -len(".json")] for t in tickets]
    per_ticket = [[["ag", number, f"bench{i:02d}"] for i in range(EACH)] for number in numbers]
    if parallel:
        lines = per_ticket
    else:
        lines = [[per_ticket[k][i] for i in range(EACH) for k in range(WRITERS)]]
    seconds, failures = timed(tw, env_for(home), lines)
    for t in tickets:
        with open(os.path.join(silo, "data", "tickets", t)) as f:
            tags = json.load(f)["tags"]
        missing = [f"bench{i:02d}" for i in range(EACH) if f"bench{i:02d}" not in tags]
        if missing:
            failures.append(f"ticket {t} lacks {len(missing)} tags")
    return seconds, failures


def lock_bench(build, base, work, args):
    silo, home = copy_silo(base, work, "lock")
    p = subprocess.run([os.path.join(build, "tw_lock_bench"), args[0], silo] + args[1:],
                       env=env_for(home), capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("tw_lock_bench " + args[0] + " failed: " + p.stderr)
    values = {}
    for line in p.stdout.splitlines():
        name, value = line.split()
        values[name] = float(value)
    return values


def generate(build, work, name, n):
    silo = os.path.join(work, name)
    home = os.path.join(work, "home-" + name)
    os.makedirs(home, exist_ok=True)
    print(f"Making a silo of {n} tickets", flush=True)
    subprocess.run([os.path.join(build, "tw_gen_silo"), silo, str(n)], env=env_for(home),
                   check=True, stdout=subprocess.DEVNULL)
    return silo


def single_commands(builds, silo100k, work, out):
    """Medians of hyperfine runs of each build; the builds take turns, ten
    runs at a time, so that both see the same changes of load."""
    # A copy of the silo for each build, so that neither works on what the
    # other left (its cache files, its tickets).
    homes = {label: copy_silo(silo100k, work, "single-" + str(i))[1]
             for i, (label, _) in enumerate(builds)}
    tickets = sorted(os.listdir(os.path.join(silo100k, "data", "tickets")))
    one = tickets[len(tickets) // 2][: -len(".json")]
    result = {}
    for name, words, prepare in [
        ("show", ["dt", one], None),
        ("add-tag", ["ag", one, "benchtag"], ["rg", one, "benchtag"]),
        ("create", ["nt", "'Benchmark ticket'", "norule", "'Made by the benchmark'"], None),
    ]:
        times = {label: [] for label, _ in builds}
        for turn in range(SINGLE_TURNS):
            for label, build in builds:
                tw = os.path.join(build, "tidewell")
                export = os.path.join(out, f"single-{name}.json")
                command = ["hyperfine", "-N", "--style", "basic", "--runs", "10",
                           "--export-json", export]
                command += ["--warmup", "3"] if turn == 0 else []
                if prepare:
                    command += ["--prepare", " ".join([tw, "quiet"] + prepare)]
                command += ["--command-name", label, " ".join([tw, "quiet"] + words)]
                subprocess.run(command, env=env_for(homes[label]), check=True,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                with open(export) as f:
                    times[label] += json.load(f)["results"][0]["times"]
        result[name] = {label: statistics.median(t) * 1000.0 for label, t in times.items()}
    return result


def fmt_s(value):
    return f"{value:.2f} s"


def table(results, builds, n):
    names = [label for label, _ in builds]
    lines = []
    head = "| measurement | " + " | ".join(names) + " | target | met |"
    lines.append(head)
    lines.append("|" + " --- |" * (len(names) + 3))
    this = results[names[0]]

    def row(label, key, target, met, ratio=None):
        cells = []
        for b in names:
            r = results[b]
            text = fmt_s(r[key])
            if ratio:
                text += f" ({r[ratio]:.2f}×)"
            if r.get(key + "-failures"):
                text += f" ({len(r[key + '-failures'])} failures)"
            cells.append(text)
        lines.append(f"| {label} | " + " | ".join(cells) + f" | {target} | {met} |")

    ok = lambda k: not this.get(k + "-failures")
    row(f"{WRITERS * EACH} creations, one process after another", "create-serial", "—", "—")
    c_ratio = this["create-ratio"]
    row(f"{WRITERS} processes × {EACH} creations at once", "create-parallel",
        "≤ 1.5 × one after another, < 3 s",
        "yes" if c_ratio <= 1.5 and this["create-parallel"] < 3 and ok("create-parallel") else "no",
        ratio="create-ratio")
    row(f"{WRITERS * EACH} tag additions on {WRITERS} tickets, one after another", "tag-serial",
        "—", "—")
    t_ratio = this["tag-ratio"]
    row(f"{WRITERS} processes × {EACH} tag additions at once", "tag-parallel",
        "≤ 1.5 × one after another",
        "yes" if t_ratio <= 1.5 and ok("tag-parallel") else "no", ratio="tag-ratio")
    lines.append("")
    lines.append(f"Silo of {n:,} tickets; each figure the median of {this['repeat']} runs; in "
                 "brackets the median ratio to the same work one after another, timed right "
                 "before it in the same run.")
    lines.append("")

    r = this["readers"]
    lines.append("| many readers and one writer | " + names[0] + " | target | met |")
    lines.append("| --- | --- | --- | --- |")
    lines.append(f"| {THREADS} threads × {ROUNDS:,} reader lock cycles: wall time | "
                 f"{r['readers_total'] / 1000:.2f} s | — | — |")
    lines.append(f"| reader cycle (lock and unlock), median / 90th percentile | "
                 f"{r['reader_cycle_median']:.2f} / {r['reader_cycle_p90']:.2f} ms | — | — |")
    give_ups = int(r["readers_give_ups"] + r["writer_give_ups"])
    lines.append(f"| writer's wait for the exclusive lock, median / 90th percentile / max "
                 f"({int(r['writer_changes'])} changes) | {r['writer_wait_median']:.2f} / "
                 f"{r['writer_wait_p90']:.2f} / {r['writer_wait_max']:.1f} ms | median < 20 ms, "
                 f"no give-up | {'yes' if r['writer_wait_median'] < 20 and give_ups == 0 else 'no'}"
                 f" ({give_ups} give-ups) |")
    lines.append("")

    p = this["parts"]
    lines.append("| one lock cycle, part | median |")
    lines.append("| --- | --- |")
    for key, label in [
        ("part_create_lock_file", "create lock_state.lock (exclusive)"),
        ("part_read_state", "open and read lock_state"),
        ("part_write_temp", "create and write the new lock_state"),
        ("part_fsync", "fsync of the new lock_state"),
        ("part_rename", "rename it over lock_state"),
        ("part_remove_lock_file", "remove lock_state.lock"),
        ("part_close_replaced", "close the replaced lock_state (frees its space)"),
        ("cycle_lock_r", "a whole reader lock (Lock_Silo_R)"),
        ("cycle_unlock", "a whole unlock (Unlock_Silo)"),
    ]:
        lines.append(f"| {label} | {p[key]:.3f} ms |")

    single = this.get("single")
    if single:
        lines.append("")
        lines.append("| one command at 100,000 tickets, uncontended | " + " | ".join(names) +
                     " | target | met |")
        lines.append("|" + " --- |" * (len(names) + 3))
        for key, label in [("show", "show one (`dt <n>`)"), ("add-tag", "add a tag (`ag <n> benchtag`)"),
                           ("create", "create one (`nt ...`)")]:
            cells = [f"{single[key][b]:.1f} ms" for b in names]
            ratio = single[key][names[0]] / single[key][names[1]]
            lines.append(f"| {label} | " + " | ".join(cells) +
                         f" | ≤ 0.5 × {names[1]} | {'yes' if ratio <= 0.5 else 'no'} "
                         f"({ratio:.2f}×) |")
    return "\n".join(lines) + "\n"


def main():
    out, work, build = sys.argv[1], sys.argv[2], sys.argv[3]
    n = int(sys.argv[4])
    baseline = sys.argv[5] if len(sys.argv) > 5 else None
    repeat = int(os.environ.get("BENCH_REPEAT", "3"))
    builds = [("this build", build)]
    if baseline:
        builds.append(("baseline", baseline))
    base = generate(build, work, "base", n)
    results = {label: {"repeat": repeat} for label, _ in builds}
    # Each run times the work one after another and at once back to back, so
    # that the ratio of the two sees the same load on a shared machine; the
    # builds take turns.
    runs = {label: {} for label, _ in builds}
    for i in range(repeat):
        for kind, measure in [("create", creations), ("tag", tag_additions)]:
            for label, b in builds:
                print(f"{kind}, {label}, run {i + 1} of {repeat}", flush=True)
                for mode, parallel in [("serial", False), ("parallel", True)]:
                    key = f"{kind}-{mode}"
                    seconds, failures = measure(os.path.join(b, "tidewell"), base, work, parallel)
                    runs[label].setdefault(key, []).append(seconds)
                    results[label].setdefault(key + "-failures", []).extend(failures)
                    for f in failures[:3]:
                        print("  FAILED: " + f, flush=True)
                ratios = runs[label].setdefault(kind + "-ratio", [])
                ratios.append(runs[label][kind + "-parallel"][-1] / runs[label][kind + "-serial"][-1])
    for label, _ in builds:
        for key, values in runs[label].items():
            results[label][key] = statistics.median(values)
            results[label][key + "-runs"] = values
    print("Readers and a writer", flush=True)
    results["this build"]["readers"] = lock_bench(
        build, base, work, ["readers", str(THREADS), str(ROUNDS), str(PERIOD_MS)])
    print("Parts of a lock cycle", flush=True)
    results["this build"]["parts"] = lock_bench(build, base, work, ["parts", "200"])
    if baseline:
        silo100k = os.environ.get("BENCH_SILO100K") or generate(build, work, "base100k", 100000)
        print("Single commands at 100,000 tickets", flush=True)
        single = single_commands(builds, silo100k, work, out)
        for label, _ in builds:
            results[label]["single"] = single
    with open(os.path.join(out, "concurrency.json"), "w") as f:
        json.dump(results, f, indent=2)
    text = table(results, builds, n)
    with open(os.path.join(out, "concurrency.md"), "w") as f:
        f.write(text)
    print()
    print(text)


if __name__ == "__main__":
    main()
