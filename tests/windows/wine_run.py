#!/usr/bin/env python3
"""Runs one Windows program under Wine in a private, temporary prefix.

Usage: wine_run.py [--work-dir DIR] -- PROGRAM [ARGUMENT ...]
Linux paths among the arguments are handed over as Wine's Z: paths. Exits
with the program's exit code, or 77 (a skip) where Wine is not installed.
"""
import argparse
import os
import sys

from wine_prefix import SKIP, WinePrefix, find_wine, windows_path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work-dir")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program given")
    if find_wine() is None:
        print("SKIP: Wine is not installed")
        return SKIP
    program, *rest = command
    rest = [windows_path(a) if os.path.exists(a) else a for a in rest]
    with WinePrefix(args.work_dir) as prefix:
        code, out, err = prefix.run(windows_path(program), rest)
    sys.stdout.buffer.write(out)
    sys.stderr.buffer.write(err)
    return code


if __name__ == "__main__":
    sys.exit(main())
