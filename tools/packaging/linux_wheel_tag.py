"""The most portable manylinux tag a Linux library honestly meets.

A tag promises that the file loads on every distribution of its baseline:
each shared library it needs is one such a system has, and no symbol
version it needs is newer than that system's. The limits below are those
of each tag's reference distribution (its glibc, and the libstdc++ and
libgcc of its system compiler).
"""
import re
import subprocess

# The libraries every manylinux system provides.
SYSTEM_LIBRARIES = {
    "libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
    "libstdc++.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2",
}

# tag: newest version of each symbol-version family, most portable first.
TAGS = [
    # CentOS 7: glibc 2.17, GCC 4.8
    ("manylinux_2_17_x86_64", {"GLIBC": (2, 17), "GLIBCXX": (3, 4, 19), "CXXABI": (1, 3, 7),
                               "GCC": (4, 8, 0)}),
    # AlmaLinux 8: glibc 2.28, GCC 8
    ("manylinux_2_28_x86_64", {"GLIBC": (2, 28), "GLIBCXX": (3, 4, 25), "CXXABI": (1, 3, 11),
                               "GCC": (7, 0, 0)}),
    # AlmaLinux 9: glibc 2.34, GCC 11
    ("manylinux_2_34_x86_64", {"GLIBC": (2, 34), "GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13),
                               "GCC": (7, 0, 0)}),
    # Ubuntu 22.04: glibc 2.35, GCC 12
    ("manylinux_2_35_x86_64", {"GLIBC": (2, 35), "GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13),
                               "GCC": (12, 0, 0)}),
    # Debian 12: glibc 2.36, GCC 12
    ("manylinux_2_36_x86_64", {"GLIBC": (2, 36), "GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13),
                               "GCC": (12, 0, 0)}),
]
LIMITS = dict(TAGS)

VERSION = re.compile(r"^(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9.]+)$")


def requirements(library):
    """What the file needs: its DT_NEEDED libraries and, per family, the
    newest symbol version it asks for, as readelf reports them."""
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", library], check=True,
                             capture_output=True, text=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
    versions = subprocess.run(["readelf", "--version-info", "--wide", library], check=True,
                              capture_output=True, text=True).stdout
    # A search path of its own could load what no tag promises, from
    # wherever the file was built.
    for path in re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library (?:rpath|runpath): \[([^\]]*)\]",
                           dynamic):
        needed |= {f"libraries from {folder or 'the working directory'}"
                   for folder in path.split(":") if folder != "$ORIGIN"}
    newest = {}
    for name in re.findall(r"Name: (\S+)\s+Flags:", versions):
        match = VERSION.match(name)
        if match:
            family, number = match.group(1), tuple(int(part) for part in match.group(2).split("."))
            newest[family] = max(newest.get(family, number), number)
    return needed, newest


def shortfalls(tag, needs):
    """Why the file does not meet the tag; empty when it does."""
    needed, newest = needs
    problems = [f"needs {name}, which {tag} does not promise"
                for name in sorted(needed - SYSTEM_LIBRARIES)]
    for family, number in sorted(newest.items()):
        if number > LIMITS[tag][family]:
            problems.append(f"needs {family}_{'.'.join(map(str, number))}, {tag} offers "
                            f"{family}_{'.'.join(map(str, LIMITS[tag][family]))}")
    return problems


def most_portable_tag(library):
    needs = requirements(library)
    for tag, _ in TAGS:
        if not shortfalls(tag, needs):
            return tag
    raise SystemExit(f"{library} meets no manylinux tag: "
                     + "; ".join(shortfalls(TAGS[-1][0], needs)))
