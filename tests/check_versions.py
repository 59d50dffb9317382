#!/usr/bin/env python3
"""Checks that every version the sources spell out is the one CMake's
project() sets, and that the Python package's licence file is the project's.

Usage: check_versions.py --version X.Y.Z --source SOURCE_DIR
"""
import argparse
import filecmp
import os
import re
import sys

from check_report import report


def found(path, pattern):
    with open(path, encoding="utf-8") as file:
        match = re.search(pattern, file.read(), re.MULTILINE)
    return match.group(1) if match else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    version = args.version

    def source(*parts):
        return os.path.join(args.source, *parts)

    python = source("bindings", "python")
    assembly_info = source("bindings", "dotnet", "src", "AssemblyInfo.cs")
    expected = [
        (source(python, "src", "zentor_optimizer", "__init__.py"),
         r'^__version__ = "([^"]*)"', version),
        (assembly_info, r'^\[assembly: AssemblyVersion\("([^"]*)"\)\]', version + ".0"),
        (assembly_info, r'^\[assembly: AssemblyFileVersion\("([^"]*)"\)\]', version + ".0"),
        (assembly_info, r'^\[assembly: AssemblyInformationalVersion\("([^"]*)"\)\]', version),
        (source("bindings", "dotnet", "ZentorOptimizer.Net.csproj"),
         r"<Version>([^<]*)</Version>", version),
        (source("CHANGELOG.md"), r"^## (" + re.escape(version) + r")$", version),
    ]
    problems = []
    for path, pattern, wanted in expected:
        have = found(path, pattern)
        if have != wanted:
            problems.append(f"{os.path.relpath(path, args.source)}: {have or 'no version'}"
                            f" where {pattern} should give {wanted}")
    if not filecmp.cmp(source("LICENSE"), source(python, "LICENSE"), shallow=False):
        problems.append("bindings/python/LICENSE is not the project's LICENSE")

    return report(problems, f"every version in the sources is {version}")


if __name__ == "__main__":
    sys.exit(main())
