#!/usr/bin/env python3
"""Runs test programs whole under valgrind's memcheck.

Each program loads and unloads the library once per test in one process, so
a leak, an uninitialised read or an access out of bounds anywhere in the
suite fails the check. What the library keeps on purpose (the GPU handle
array, one per loaded module) stays reachable through the simulated
machine, which counts it: the tests and the soak check that count.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

SKIP = 77
VALGRIND_ERROR = 99


def summary(log):
    """The lines of valgrind's report worth showing: leaks and errors."""
    keep = re.compile(r"(definitely|indirectly|possibly) lost:|still reachable:|"
                      r"ERROR SUMMARY:|All heap blocks were freed")
    return [re.sub(r"^==\d+== ", "", line) for line in log.splitlines() if keep.search(line)]


def row(name, log):
    """The program's line of the reliability report's leak table."""
    def figure(kind):
        found = re.search(kind + r": ([\d,]+) bytes in ([\d,]+) blocks", log)
        return found.groups() if found else None
    lost = ", ".join((figure(kind) or ("0",))[0]
                     for kind in ("definitely lost", "indirectly lost", "possibly lost"))
    reachable = figure("still reachable")
    reachable = (f"{reachable[0]} bytes in {reachable[1]} blocks"
                 if reachable and reachable[0] != "0" else "none: all heap blocks freed")
    errors = re.search(r"ERROR SUMMARY: ([\d,]+) errors", log)
    return f"| {name} | {lost} | {reachable} | {errors.group(1) if errors else '?'} |"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--valgrind", default="")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    if not args.valgrind or not os.path.exists(args.valgrind):
        # Under CI every tool is installed: a skip there would hide a gap.
        if os.environ.get("CI"):
            print("FAIL: valgrind is not installed")
            return 1
        print("valgrind is not installed: skipped")
        return SKIP

    failed = []
    table = ["| program | definitely, indirectly, possibly lost | still reachable | memcheck errors |",
             "|---|---|---|---|"]
    with tempfile.TemporaryDirectory() as work:
        for program in args.programs:
            name = os.path.basename(program)
            log_path = os.path.join(work, name + ".log")
            run = subprocess.run(
                [args.valgrind, "--leak-check=full", "--show-leak-kinds=all",
                 "--errors-for-leak-kinds=definite,indirect,possible",
                 f"--error-exitcode={VALGRIND_ERROR}", f"--log-file={log_path}",
                 program, "--gtest_brief=1"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            with open(log_path) as log_file:
                log = log_file.read()
            verdict = {0: "clean", VALGRIND_ERROR: "MEMCHECK ERRORS"}.get(
                run.returncode, f"TESTS FAILED ({run.returncode})")
            print(f"{name}: {verdict}")
            table.append(row(name, log))
            for line in summary(log):
                print("    " + line)
            if run.returncode != 0:
                failed.append(name)
                print(run.stdout)
                print(log)
    print("\n".join([""] + table))
    if failed:
        print("failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
