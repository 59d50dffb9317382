#!/usr/bin/env python3
"""Checks the release folder scripts/release.sh writes.

SHA256SUMS lists every package there and nothing else, with the right sums;
every name and version inside follows the project's version. Each archive
holds what a host needs of its build under one top folder named after the
archive; each wheel the package and the library it loads, under the tags it
meets; the NuGet package the assembly, its documentation and both native
libraries; the Debian packages what each is for. Every copy of a build's
library is the same file, and none is the simulated library or brings the
simulated machine.
"""
import argparse
import email.parser
import fnmatch
import hashlib
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tools", "packaging"))
import linux_wheel_tag  # noqa: E402
from check_report import report  # noqa: E402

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
# What a wheel carries of the Python package: its sources as they are.
PACKAGE = sorted(name for name in os.listdir(os.path.join(
    SOURCE, "bindings", "python", "src", "zentor_optimizer")) if name.endswith((".py", ".typed")))
SIMULATED = "libZentorSim"
# What the Linux library opens at run time by soname, with no package to
# name: NVML comes with NVIDIA's driver.
UNPACKAGED = {"libnvidia-ml.so.1"}


def exports():
    """The .def file's export names."""
    with open(os.path.join(SOURCE, "module", "ZentorOptimizer.def"), encoding="ascii") as file:
        return sorted(re.findall(r"^[ \t]+([A-Za-z_]\w*)[ \t]+@\d+", file.read(), flags=re.M))


def readelf(option, path):
    return subprocess.run(["readelf", option, "--wide", path], check=True, capture_output=True,
                          text=True).stdout


def opened_libraries(path, own):
    """The sonames a library names in its text, which it opens at run time:
    less its own and those it is linked against."""
    with open(path, "rb") as file:
        named = {name.decode() for name in re.findall(rb"lib[\w+-]+\.so\.\d+", file.read())}
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                            readelf("--dynamic", path)))
    return sorted(named - {own} - needed)


def package_of(soname):
    """The Debian package that installs a soname on this machine."""
    done = subprocess.run(["dpkg-query", "--search", f"*/{soname}"], capture_output=True,
                          text=True)
    owners = {line.split(":")[0] for line in done.stdout.splitlines() if ": " in line}
    return sorted(owners)[0] if owners else None


def linux(version):
    major = version.split(".")[0]
    return COMMON + [
        "bin/zentor",
        "share/man/man1/zentor.1.gz",
        f"lib/libZentorOptimizer.so.{version}",
        f"lib/libZentorOptimizer.so.{major}",
        "lib/libZentorOptimizer.so",
        "lib/pkgconfig/zentoroptimizer.pc",
    ]


def expected_files(version):
    major = version.split(".")[0]
    return {
        "archives": [f"ZentorOptimizer-{version}-linux-x86_64.tar.gz",
                     f"ZentorOptimizer-{version}-win64.zip"],
        "debian": [f"libzentoroptimizer-dev_{version}_amd64.deb",
                   f"libzentoroptimizer{major}_{version}_amd64.deb",
                   f"zentor_{version}_amd64.deb"],
        "nuget": [f"ZentorOptimizer.{version}.nupkg"],
    }


def digest(data):
    return hashlib.sha256(data).hexdigest()


def library_copy(copies, platform, name, data, problems):
    """Notes a package's copy of a build's library; the simulated library
    has the Linux library's name, and it alone needs the simulated machine."""
    copies[platform][name] = digest(data)
    if SIMULATED.encode() in data:
        problems.append(f"{name}: its library is the simulated one")


def check_archive(path, version, bindings, copies, problems):
    name = os.path.basename(path)
    top = name.removesuffix(".zip").removesuffix(".tar.gz")
    if name.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            members = set(archive.namelist())
            if f"{top}/bin/ZentorOptimizer.dll" in members:
                library_copy(copies, "windows", name, archive.read(f"{top}/bin/ZentorOptimizer.dll"),
                             problems)
        wanted = WINDOWS
    else:
        with tarfile.open(path) as archive:
            members = set(archive.getnames())
            library = f"{top}/lib/libZentorOptimizer.so.{version}"
            if library in members:
                library_copy(copies, "linux", name, archive.extractfile(library).read(), problems)
        wanted = linux(version)
        machine = sorted(m for m in members if SIMULATED in m)
        if machine:
            problems.append(f"{name}: the simulated machine: {machine}")
    for member in wanted + [f"share/ZentorOptimizer/bindings/{b}" for b in bindings]:
        if f"{top}/{member}" not in members:
            problems.append(f"{name}: no {member}")
    strays = [m for m in members if not m.startswith(top + "/")]
    if strays:
        problems.append(f"{name}: outside {top}/: {strays[:3]}")
    # What a source install or a build of the bindings leaves behind.
    left = [m for m in members if "/build/lib" in m or ".egg-info" in m]
    if left:
        problems.append(f"{name}: build output of the bindings: {left[:3]}")


def check_wheel(path, version, copies, problems):
    name = os.path.basename(path)
    with zipfile.ZipFile(path) as wheel:
        members = set(wheel.namelist())
        info = f"zentor_optimizer-{version}.dist-info"
        parser = email.parser.Parser()
        tags = parser.parsestr(wheel.read(f"{info}/WHEEL").decode()).get_all("Tag", [])
        metadata = parser.parsestr(wheel.read(f"{info}/METADATA").decode())
        platform = name.removesuffix(".whl").split("-")[-1]
        library = "ZentorOptimizer.dll" if platform == "win_amd64" else "libZentorOptimizer.so.1"
        wanted = [f"zentor_optimizer/{file}" for file in PACKAGE + [library]] + [
            f"{info}/LICENSE", f"{info}/METADATA", f"{info}/WHEEL", f"{info}/RECORD"]
        for member in wanted:
            if member not in members:
                problems.append(f"{name}: no {member}")
        if f"zentor_optimizer/{library}" in members:
            library_copy(copies, "windows" if platform == "win_amd64" else "linux", name,
                         wheel.read(f"zentor_optimizer/{library}"), problems)
        others = sorted(m for m in members if m not in wanted and m != f"{info}/top_level.txt")
        if others:
            problems.append(f"{name}: holds more than the package and its library: {others}")
        if tags != [f"py3-none-{platform}"]:
            problems.append(f"{name}: WHEEL tags {tags}, expected py3-none-{platform}")
        for field, value in (("Name", "zentor-optimizer"), ("Version", version),
                             ("License", "MIT"), ("Author", "The ZentorOptimizer authors"),
                             ("Description-Content-Type", "text/markdown")):
            if metadata.get(field) != value:
                problems.append(f"{name}: METADATA {field} {metadata.get(field)!r}, not {value!r}")
        if "# zentor-optimizer" not in metadata.get_payload():
            problems.append(f"{name}: the README is not the long description")
        if platform != "win_amd64":
            with tempfile.TemporaryDirectory() as folder:
                extracted = wheel.extract(f"zentor_optimizer/{library}", folder)
                for shortfall in linux_wheel_tag.shortfalls(platform, linux_wheel_tag.requirements(
                        extracted)):
                    problems.append(f"{name}: {shortfall}")


def check_nuget(path, version, copies, problems):
    name = os.path.basename(path)
    with zipfile.ZipFile(path) as package:
        members = set(package.namelist())
        for platform, native in (("windows", "runtimes/win-x64/native/ZentorOptimizer.dll"),
                                 ("linux", "runtimes/linux-x64/native/libZentorOptimizer.so")):
            if native in members:
                library_copy(copies, platform, name, package.read(native), problems)
        for member in ["ZentorOptimizer.nuspec", "README.md", "[Content_Types].xml",
                       "_rels/.rels",
                       "lib/net461/ZentorOptimizer.Net.dll", "lib/net461/ZentorOptimizer.Net.xml",
                       "runtimes/win-x64/native/ZentorOptimizer.dll",
                       "runtimes/linux-x64/native/libZentorOptimizer.so"]:
            if member not in members:
                problems.append(f"{name}: no {member}")
        if any(SIMULATED in member for member in members):
            problems.append(f"{name}: holds the simulated machine")
        space = {"n": "http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd"}
        metadata = ElementTree.fromstring(package.read("ZentorOptimizer.nuspec")).find(
            "n:metadata", space)
        for field, value in (("id", "ZentorOptimizer"), ("version", version),
                             ("authors", "The ZentorOptimizer authors"), ("license", "MIT"),
                             ("readme", "README.md")):
            if metadata.findtext(f"n:{field}", namespaces=space) != value:
                problems.append(f"{name}: nuspec {field} is not {value!r}")
        for field in ("description", "tags"):
            if not metadata.findtext(f"n:{field}", namespaces=space):
                problems.append(f"{name}: nuspec without {field}")


def check_debian(path, version, problems):
    name = os.path.basename(path)
    package = name.split("_")[0]

    def dpkg_deb(*arguments):
        return subprocess.run(["dpkg-deb", *arguments, path], check=True, capture_output=True,
                              text=True).stdout

    files = {line.split()[5].removeprefix(".") for line in dpkg_deb("--contents").splitlines()}
    fields = dict(line.split(": ", 1) for line in
                  dpkg_deb("--field").splitlines() if ": " in line)
    if (fields.get("Package"), fields.get("Version")) != (package, version):
        problems.append(f"{name}: control says {fields.get('Package')} {fields.get('Version')}")
    major = version.split(".")[0]
    library = f"libzentoroptimizer{major}"
    soname = f"libZentorOptimizer.so.{major}"
    wanted = [f"/usr/share/doc/{package}/copyright"]
    depends = fields.get("Depends", "")
    with tempfile.TemporaryDirectory() as folder:
        root = os.path.join(folder, "root")
        control = os.path.join(folder, "control")
        subprocess.run(["dpkg-deb", "--extract", path, root], check=True)
        subprocess.run(["dpkg-deb", "--control", path, control], check=True)
        if package == library:
            wanted += [f"/usr/lib/libZentorOptimizer.so.{version}", f"/usr/lib/{soname}"]
            check_library_package(name, root, control, soname, version, fields, problems)
        else:
            if f"{library} (= {version})" not in depends:
                problems.append(f"{name}: Depends {depends!r} lacks {library} (= {version})")
            if package == "zentor":
                wanted += ["/usr/bin/zentor", "/usr/share/man/man1/zentor.1.gz",
                           "/usr/share/doc/zentor/README.md"]
            else:
                wanted += ["/usr/include/ZentorOptimizer.h", "/usr/lib/libZentorOptimizer.so",
                           "/usr/lib/cmake/ZentorOptimizer/ZentorOptimizerConfig.cmake",
                           "/usr/lib/pkgconfig/zentoroptimizer.pc"]
                pc = os.path.join(root, "usr", "lib", "pkgconfig", "zentoroptimizer.pc")
                if os.path.isfile(pc):
                    with open(pc, encoding="utf-8") as file:
                        prefix = file.read().splitlines()[0]
                    if prefix != "prefix=/usr":
                        problems.append(f"{name}: zentoroptimizer.pc begins {prefix!r}, "
                                        "not prefix=/usr")
    for member in wanted:
        if member not in files:
            problems.append(f"{name}: no {member}")
    if any(SIMULATED in member for member in files):
        problems.append(f"{name}: holds the simulated machine")


def check_library_package(name, root, control, soname, version, fields, problems):
    for file in ("shlibs", "triggers", "symbols"):
        if not os.path.isfile(os.path.join(control, file)):
            problems.append(f"{name}: no {file} control file")
    if "libc6" not in fields.get("Depends", ""):
        problems.append(f"{name}: Depends {fields.get('Depends')!r} was not computed from the "
                        "library")
    built = os.path.join(root, "usr", "lib", f"libZentorOptimizer.so.{version}")
    if not os.path.isfile(built):
        return
    with open(built, "rb") as file:
        if SIMULATED.encode() in file.read():
            problems.append(f"{name}: its library is the simulated one")
    # The symbols file lists exactly what the library exports.
    symbols = os.path.join(control, "symbols")
    if os.path.isfile(symbols):
        with open(symbols, encoding="ascii") as file:
            lines = file.read().splitlines()
        listed = sorted(line.split()[0].removesuffix("@Base") for line in lines
                        if line.startswith(" "))
        if lines[:1] != [f"{soname} {name.split('_')[0]} #MINVER#"]:
            problems.append(f"{name}: symbols file begins {lines[:1]}")
        exported = sorted(line.split()[7] for line in readelf("--dyn-syms", built).splitlines()
                          if len(line.split()) >= 8 and " DEFAULT " in line
                          and " UND " not in line and line.split()[4] == "GLOBAL")
        if listed != exports() or exported != exports():
            problems.append(f"{name}: symbols file {listed}, library exports {exported}, "
                            f".def file {exports()}")
    # Each library it opens at run time is recommended: a family whose
    # library is missing refuses, the library still loads.
    recommended = {entry.strip().split()[0] for entry in fields.get("Recommends", "").split(",")
                   if entry.strip()}
    for opened in opened_libraries(built, soname):
        if opened in UNPACKAGED:
            continue
        owner = package_of(opened)
        if owner is None:
            problems.append(f"{name}: no package on this machine installs {opened}, which the "
                            "library opens")
        elif owner not in recommended:
            problems.append(f"{name}: the library opens {opened} but {owner} is not recommended "
                            f"(Recommends: {fields.get('Recommends', '')!r})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--version", required=True)
    parser.add_argument("--bindings", nargs="*", default=[],
                        help="files each archive carries of the bindings' sources")
    args = parser.parse_args()
    version = args.version

    problems = []
    present = sorted(name for name in os.listdir(args.folder) if name != "SHA256SUMS")
    expected = expected_files(version)
    wheels = sorted(name for name in present if name.endswith(".whl"))
    linux_wheels = fnmatch.filter(wheels, f"zentor_optimizer-{version}-py3-none-manylinux_*_x86_64.whl")
    if len(linux_wheels) != 1 or wheels != sorted(
            linux_wheels + [f"zentor_optimizer-{version}-py3-none-win_amd64.whl"]):
        problems.append(f"wheels {wheels}, expected zentor_optimizer-{version}-py3-none-"
                        "manylinux_*_x86_64.whl and -win_amd64.whl")
    everything = sorted(sum(expected.values(), []) + wheels)
    if present != everything:
        problems.append(f"the folder holds {present}, expected {everything}")

    listed = {}
    with open(os.path.join(args.folder, "SHA256SUMS"), encoding="ascii") as sums:
        for line in sums:
            listed_sum, name = line.rstrip("\n").split("  ", 1)
            listed[name] = listed_sum
    if sorted(listed) != present:
        problems.append(f"SHA256SUMS lists {sorted(listed)}, the folder has {present}")

    # Where each build's library is, the file as installed; the Debian
    # package's is stripped.
    copies = {"linux": {}, "windows": {}}
    for name in present:
        path = os.path.join(args.folder, name)
        with open(path, "rb") as file:
            if digest(file.read()) != listed.get(name):
                problems.append(f"{name}: its sum is not the one SHA256SUMS lists")
        if name in expected["archives"]:
            check_archive(path, version, args.bindings, copies, problems)
        elif name.endswith(".whl"):
            check_wheel(path, version, copies, problems)
        elif name.endswith(".nupkg"):
            check_nuget(path, version, copies, problems)
        elif name.endswith(".deb"):
            check_debian(path, version, problems)
    for platform, found in copies.items():
        if len(set(found.values())) > 1:
            problems.append(f"the {platform} library differs between {sorted(found)}")

    return report(problems, f"release: {', '.join(present)} and SHA256SUMS: OK")


if __name__ == "__main__":
    sys.exit(main())
