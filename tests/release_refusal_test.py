#!/usr/bin/env python3
"""scripts/release.sh in a tree that has the host build but no Windows
build: it says what is missing, exits 1, and writes nothing; the previous
release stays as it was.

Usage: release_refusal_test.py --script scripts/release.sh --version X.Y.Z
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def listing(folder):
    return sorted((os.path.relpath(os.path.join(path, name), folder),
                   open(os.path.join(path, name), "rb").read())
                  for path, _, files in os.walk(folder) for name in files)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(args.script, os.path.join(tree, "scripts", "release.sh"))
        host = os.path.join(tree, "build", "host")
        os.makedirs(host)
        # What release.sh looks for of a host build; it must stop before it
        # uses any of it.
        os.makedirs(os.path.join(host, "bindings", "dotnet"))
        for name, text in (("CPackConfig.cmake", ""),
                           ("CMakeCache.txt", f"CMAKE_PROJECT_VERSION:STATIC={args.version}\n"),
                           ("libZentorOptimizer.so.1", ""), ("zentor", ""),
                           ("bindings/dotnet/ZentorOptimizer.Net.dll", ""),
                           ("bindings/dotnet/ZentorOptimizer.Net.xml", "")):
            with open(os.path.join(host, name), "w", encoding="utf-8") as file:
                file.write(text)
        release = os.path.join(tree, "build", "release")
        os.makedirs(release)
        for name in ("SHA256SUMS", f"ZentorOptimizer-{args.version}-linux-x86_64.tar.gz"):
            with open(os.path.join(release, name), "w", encoding="utf-8") as file:
                file.write(f"the previous {name}\n")
        before = listing(os.path.join(tree, "build"))

        done = subprocess.run(["bash", os.path.join(tree, "scripts", "release.sh")],
                              capture_output=True, text=True)
        print(done.stdout, done.stderr, sep="", end="")
        problems = []
        if done.returncode != 1:
            problems.append(f"exit status {done.returncode}, not 1")
        if f"{tree}/build/windows is not a configured build" not in done.stderr:
            problems.append("no word that build/windows is missing")
        if "build/host" in done.stderr:
            problems.append("a complaint about the host build, which is complete")
        if listing(os.path.join(tree, "build")) != before:
            problems.append("build/ changed: the release wrote before it refused")
    for problem in problems:
        print("FAIL:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
