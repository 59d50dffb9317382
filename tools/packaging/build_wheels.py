#!/usr/bin/env python3
"""Builds the Python binding's wheels, each carrying the native library
that the package finds beside itself: win_amd64 with the DLL, and Linux with
the Linux library under the most portable manylinux tag it meets. Offline:
Debian's setuptools and wheel, through python3-build without isolation.

Usage: build_wheels.py --package bindings/python --windows-library DLL
                       --linux-library LIB.so.1 --work FOLDER --out FOLDER
"""
import argparse
import os
import shutil
import subprocess
import sys

import linux_wheel_tag


def build(package, library, platform_tag, work, out):
    stage = os.path.join(work, platform_tag)
    shutil.rmtree(stage, ignore_errors=True)
    shutil.copytree(package, stage, ignore=shutil.ignore_patterns(
        "tests", "__pycache__", "build", "*.egg-info"))
    shutil.copyfile(library, os.path.join(stage, "src", "zentor_optimizer",
                                          os.path.basename(library)))
    # A package without extension modules is tagged py3-none-<platform>:
    # it runs on any Python 3, the library it loads is the platform's.
    with open(os.path.join(stage, "setup.cfg"), "w", encoding="utf-8") as config:
        config.write(f"[bdist_wheel]\npython_tag = py3\nplat_name = {platform_tag}\n")
    done = subprocess.run([sys.executable, "-m", "build", "--wheel", "--no-isolation",
                           "--outdir", out, stage], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"the {platform_tag} wheel failed to build:\n{done.stdout}{done.stderr}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--package", required=True)
    parser.add_argument("--windows-library", required=True)
    parser.add_argument("--linux-library", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if os.path.basename(args.windows_library) != "ZentorOptimizer.dll" or \
            os.path.basename(args.linux_library) != "libZentorOptimizer.so.1":
        sys.exit("the libraries must be ZentorOptimizer.dll and libZentorOptimizer.so.1, "
                 "the names the package looks for")
    build(args.package, args.windows_library, "win_amd64", args.work, args.out)
    build(args.package, args.linux_library,
          linux_wheel_tag.most_portable_tag(args.linux_library), args.work, args.out)


if __name__ == "__main__":
    main()
