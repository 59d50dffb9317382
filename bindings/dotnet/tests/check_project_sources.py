#!/usr/bin/env python3
"""Checks that the SDK-style project file compiles exactly the sources the
mcs build compiles, and that those are all of src/.

Usage: check_project_sources.py --project PROJECT.csproj --sources FILE...
"""
import argparse
import glob
import os
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                os.pardir, "tests"))
from check_report import report  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--project", required=True)
    parser.add_argument("--sources", nargs="+", required=True)
    args = parser.parse_args()

    folder = os.path.dirname(os.path.abspath(args.project))
    compiled = [os.path.normpath(os.path.join(folder, item.get("Include").replace("\\", "/")))
                for item in ElementTree.parse(args.project).getroot().iter("Compile")]
    built = [os.path.normpath(os.path.abspath(source)) for source in args.sources]
    present = sorted(glob.glob(os.path.join(folder, "src", "*.cs")))

    problems = []
    if sorted(compiled) != sorted(built):
        problems.append(f"the project compiles {sorted(compiled)}, the mcs build {sorted(built)}")
    if sorted(built) != present:
        problems.append(f"the mcs build compiles {sorted(built)}, src/ holds {present}")
    return report(problems, f"{os.path.basename(args.project)} and the mcs build compile the same "
                            f"{len(built)} files")


if __name__ == "__main__":
    sys.exit(main())
