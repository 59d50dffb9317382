#!/usr/bin/env python3
"""Summarises a benchmark run (Google Benchmark's JSON) and checks its targets.

Prints each figure as the median over the repetitions with its spread, the
transform's ratio to the bare pow calls, the cost per path of grabMainScreen,
allocations and platform calls per call beside their budgets, what the Linux
library adds to each NVML query and zentor gpu's time as a process. Exits
non-zero when a target is missed.
"""
import argparse
import json
import statistics
import sys
from collections import defaultdict

RATIO_TARGET = 1.05
# Per path, the largest size may cost at most this much more than the next
# one down: a cost that grew with the square of the paths would be 8 times.
PER_PATH_GROWTH_LIMIT = 1.5


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results", nargs="+", help="the benchmark programs' JSON outputs")
    parser.add_argument("--markdown", help="write the figures as a Markdown table here")
    args = parser.parse_args()

    entries = []
    for path in args.results:
        with open(path) as file:
            text = file.read()
        # A program whose benchmarks a filter left out writes nothing.
        if text.strip():
            entries += json.loads(text)["benchmarks"]
    times = defaultdict(list)
    counters = {}
    for entry in entries:
        if entry.get("run_type") != "iteration":
            continue
        name = entry["run_name"]
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
        times[name].append(entry["real_time"] * scale)
        counters.setdefault(name, []).append(entry)

    failures = []
    lines = ["| benchmark | median | spread (min to max) | allocations per call (budget) | platform calls per call (expected) |",
             "|---|---|---|---|---|"]
    for name, values in sorted(times.items()):
        median = statistics.median(values)
        row = f"| `{name}` | {median:,.1f} ns | {min(values):,.1f} to {max(values):,.1f} ns |"
        first = counters[name][0]
        if "allocations" in first:
            allocations = max(e["allocations"] for e in counters[name])
            calls = max(e["platform_calls"] for e in counters[name])
            row += f" {allocations:g} ({first['allocations_allowed']:g}) | {calls:g} ({first['platform_calls_expected']:g}) |"
            if allocations > first["allocations_allowed"]:
                failures.append(f"{name}: {allocations:g} allocations per call, budget {first['allocations_allowed']:g}")
            if any(e["platform_calls"] != e["platform_calls_expected"] for e in counters[name]):
                failures.append(f"{name}: {calls:g} platform calls per call, expected {first['platform_calls_expected']:g}")
        else:
            row += " | |"
        lines.append(row)

    lines.append("")
    for case in ("distinct", "equal"):
        transform, baseline = times.get(f"transformRamp/{case}"), times.get(f"pow768/{case}")
        if transform and baseline:
            ratio = statistics.median(transform) / statistics.median(baseline)
            lines.append(f"- transformRamp/{case} to pow768/{case}: ratio {ratio:.3f} (target at most {RATIO_TARGET})")
            if ratio > RATIO_TARGET:
                failures.append(f"transformRamp/{case}: ratio {ratio:.3f} to its baseline, target {RATIO_TARGET}")

    sizes = sorted((int(name.split("/")[1]), statistics.median(values))
                   for name, values in times.items() if name.startswith("grabMainScreen/"))
    for paths, median in sizes:
        lines.append(f"- grabMainScreen with {paths} paths: {median / paths:,.1f} ns per path")
    if len(sizes) >= 2:
        (smaller, smallerTime), (larger, largerTime) = sizes[-2], sizes[-1]
        growth = (largerTime / larger) / (smallerTime / smaller)
        lines.append(f"- per-path cost at {larger} paths over {smaller} paths: {growth:.2f} (at most {PER_PATH_GROWTH_LIMIT})")
        if growth > PER_PATH_GROWTH_LIMIT:
            failures.append(f"grabMainScreen: per-path cost grows {growth:.2f} times from {smaller} to {larger} paths")

    # The Linux library's queries over the stand-in NVML against the
    # stand-in's own answer: what the library adds to each query.
    for name, values in sorted(times.items()):
        if not name.startswith("linux/"):
            continue
        function = counters[name][0].get("label")
        baseline = times.get(f"stand-in/{function}") if function else None
        if baseline:
            added = statistics.median(values) - statistics.median(baseline)
            lines.append(f"- {name[len('linux/'):]} adds {added:,.1f} ns to the NVML query")
    process = next((values for name, values in times.items()
                    if name.startswith("process/zentor gpu")), None)
    if process:
        lines.append(f"- `zentor gpu` as a process: {statistics.median(process) / 1e6:.1f} ms "
                     f"(fastest {min(process) / 1e6:.1f} ms); `nvidia-smi`, as published: 10 to 20 ms a call")

    text = "\n".join(lines)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as file:
            file.write(text + "\n")
    for failure in failures:
        print(f"MISSED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
