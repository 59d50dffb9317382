#!/usr/bin/env python3
"""Checks the release folder the package targets write.

SHA256SUMS lists every archive there and nothing else, with the right sums;
each archive holds what a host needs of its build, under one top folder
named after the archive, and the Linux archive holds the Linux library and
nothing of the simulated machine.
"""
import argparse
import hashlib
import os
import sys
import tarfile
import zipfile

COMMON = [
    "include/ZentorOptimizer.h",
    "lib/cmake/ZentorOptimizer/ZentorOptimizerConfig.cmake",
    "lib/cmake/ZentorOptimizer/ZentorOptimizerConfigVersion.cmake",
    "share/doc/ZentorOptimizer/README.md",
    "share/doc/ZentorOptimizer/LICENSE",
    "share/doc/ZentorOptimizer/CHANGELOG.md",
]
WINDOWS = COMMON + [
    "bin/ZentorOptimizer.dll",
    "bin/zentor.exe",
    "lib/libZentorOptimizer.dll.a",
    "lib/ZentorOptimizer.lib",
    "lib/ZentorOptimizer.def",
]


def linux(version):
    major = version.split(".")[0]
    return COMMON + [
        "bin/zentor",
        f"lib/libZentorOptimizer.so.{version}",
        f"lib/libZentorOptimizer.so.{major}",
        "lib/libZentorOptimizer.so",
        "lib/pkgconfig/zentoroptimizer.pc",
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--version", required=True)
    parser.add_argument("--bindings", nargs="*", default=[],
                        help="files each archive carries of the bindings' sources")
    args = parser.parse_args()

    problems = []
    archives = sorted(name for name in os.listdir(args.folder)
                      if name.endswith((".zip", ".tar.gz")))
    expected_archives = [f"ZentorOptimizer-{args.version}-linux-x86_64.tar.gz",
                         f"ZentorOptimizer-{args.version}-win64.zip"]
    if archives != expected_archives:
        problems.append(f"archives {archives}, expected {expected_archives}")

    listed = {}
    with open(os.path.join(args.folder, "SHA256SUMS"), encoding="ascii") as sums:
        for line in sums:
            digest, name = line.rstrip("\n").split("  ", 1)
            listed[name] = digest
    if sorted(listed) != archives:
        problems.append(f"SHA256SUMS lists {sorted(listed)}, the folder has {archives}")

    for name in archives:
        path = os.path.join(args.folder, name)
        with open(path, "rb") as file:
            if hashlib.sha256(file.read()).hexdigest() != listed.get(name):
                problems.append(f"{name}: its sum is not the one SHA256SUMS lists")
        top = name.removesuffix(".zip").removesuffix(".tar.gz")
        if name.endswith(".zip"):
            with zipfile.ZipFile(path) as archive:
                members = set(archive.namelist())
            wanted = WINDOWS
        else:
            with tarfile.open(path) as archive:
                members = set(archive.getnames())
                # The simulated library has the Linux library's name; it
                # alone needs the simulated machine.
                library = f"{top}/lib/libZentorOptimizer.so.{args.version}"
                if library in members and b"libZentorSim" in archive.extractfile(library).read():
                    problems.append(f"{name}: the library is the simulated one")
            wanted = linux(args.version)
            machine = sorted(m for m in members if "ZentorSim" in m)
            if machine:
                problems.append(f"{name}: the simulated machine: {machine}")
        for member in wanted + [f"share/ZentorOptimizer/bindings/{b}" for b in args.bindings]:
            if f"{top}/{member}" not in members:
                problems.append(f"{name}: no {member}")
        strays = [m for m in members if not m.startswith(top + "/")]
        if strays:
            problems.append(f"{name}: outside {top}/: {strays[:3]}")

    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print(f"release: {', '.join(archives)} and SHA256SUMS: OK")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
