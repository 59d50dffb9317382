#!/usr/bin/env python3
"""Installs the release's packages with each ecosystem's own tools and uses
them as a host would, each in a folder of its own outside the source tree:

- the wheels pass twine's check; the Linux wheel, installed with pip into a
  fresh venv of Debian's Python, loads the library inside it and no other,
  and each family answers through it;
- the binding's source install, from a read-only copy of the Linux
  archive's bindings folder, works and leaves that folder as it was;
- nuget installs the NuGet package from the release folder; a program
  compiled with mcs against the installed assembly runs under Mono with the
  package's Linux library on LD_LIBRARY_PATH and calls each family, also
  with another libZentorOptimizer.so in /usr/lib (a private mount
  namespace lays it over the system's folder), where Mono's own search
  would look first;
- lintian reports no error and no missing manual page on the Debian
  packages (its warnings are printed); dpkg unpacks them into a throwaway
  root with its own database; the library and zentor there are hardened
  (BIND_NOW, read-only relocations, fortified calls, stack protector); the
  manual page is the one zentor's help gives; the consumer project builds
  against that root through find_package and pkg-config, and the installed
  zentor's status runs.

Whether a family finds its hardware here is the machine's business: each
call must answer, not crash. A missing tool fails the check.

Usage: check_packages.py --release build/release --work FOLDER --version X.Y.Z
"""
import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tarfile
from types import SimpleNamespace

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "consumer"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "packaging"))
import manual_page  # noqa: E402
from run_consumer import consumer_project, output_of, run  # noqa: E402

DEBIAN_PYTHON = "/usr/bin/python3"

# What the installed wheel is asked, through its own loader.
WHEEL_PROBE = r"""
import ctypes, importlib.metadata, os, zentor_optimizer
library = zentor_optimizer.library()
print("package", os.path.dirname(zentor_optimizer.__file__))
print("library", library.path)
print("version", zentor_optimizer.__version__, importlib.metadata.version("zentor-optimizer"))
print("initialize", library.ZentorNV_Initialize(), "count", library.ZentorNV_GPUCount())
library.initMainGAMMARAMP()
edges = [ctypes.c_int16() for _ in range(5)]
print("captured", library.rectMainDisplay(*[ctypes.byref(edge) for edge in edges]))
print("grab", library.grabMainScreen())
with open("/proc/self/maps") as maps:
    for path in sorted({line.split()[-1] for line in maps if "libZentor" in line}):
        print("mapped", path)
"""

# The README's way: the wrapper types, which find the library themselves.
NUGET_PROBE = r"""
using System;
using System.IO;
using System.Linq;
using System.Reflection;
using ZentorOptimizer;

static class Probe
{
    static void Main()
    {
        var assembly = typeof(NativeMethods).Assembly;
        Console.WriteLine("version {0} {1}", assembly.GetName().Version,
            assembly.GetCustomAttribute<AssemblyInformationalVersionAttribute>().InformationalVersion);
        try {
            Console.WriteLine("initialize {0} GPUs", Gpu.All().Count);
        } catch (GpuException refusal) {
            Console.WriteLine("initialize {0}", refusal.Status);
        }
        Console.WriteLine("captured {0}", Gamma.Capture());
        Console.WriteLine("grab {0}", Scaling.Grab());
        var mapped = File.ReadAllLines("/proc/self/maps")
            .Where(line => line.Contains("libZentor"))
            .Select(line => line.Substring(line.IndexOf('/'))).Distinct();
        foreach (var path in mapped)
            Console.WriteLine("mapped {0}", path);
    }
}
"""


def tool(name):
    path = shutil.which(name)
    if not path:
        sys.exit(f"FAIL: {name} is not installed (scripts/install-deps.sh installs it)")
    return path


def only_library(said, expected, version):
    """The one library the output says was mapped, which must be expected,
    and the version the package says it is."""
    if f"version {version}" not in said.splitlines():
        sys.exit(f"FAIL: the package does not say it is version {version}")
    mapped = [line.split(" ", 1)[1] for line in said.splitlines() if line.startswith("mapped ")]
    if mapped != [os.path.realpath(expected)]:
        sys.exit(f"FAIL: mapped {mapped}, expected only {expected}")
    # Anywhere in a line: the library's own diagnostic text may come before.
    for family in ("initialize", "captured", "grab"):
        if f"{family} " not in said:
            sys.exit(f"FAIL: no answer from {family}")


def clean_environment(work):
    # Nothing of a build or of this checkout may help the package find its library.
    env = {key: value for key, value in os.environ.items()
           if key not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH", "ZENTOR_OPTIMIZER_LIBRARY")}
    env.update(HOME=work, XDG_STATE_HOME=os.path.join(work, "state"), PYTHONDONTWRITEBYTECODE="1")
    return env


def wheels(release, work, version):
    found = sorted(glob.glob(os.path.join(release, "*.whl")))
    run([tool("twine"), "check", "--strict"] + found)
    linux = [wheel for wheel in found if "-manylinux_" in wheel]
    if len(linux) != 1:
        sys.exit(f"FAIL: Linux wheels {linux}")
    venv = os.path.join(work, "venv")
    env = clean_environment(work)
    run([DEBIAN_PYTHON, "-m", "venv", venv], env=env)
    python = os.path.join(venv, "bin", "python")
    run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-cache-dir", linux[0]],
        env=env, cwd=work)
    said = output_of([python, "-c", WHEEL_PROBE], env=env, cwd=work)
    package = said.split("package ", 1)[1].splitlines()[0]
    if not package.startswith(venv):
        sys.exit(f"FAIL: the package imported is {package}, not the installed one")
    only_library(said, os.path.join(package, "libZentorOptimizer.so.1"), f"{version} {version}")


def entries(tree):
    return sorted(os.path.relpath(os.path.join(folder, name), tree)
                  for folder, folders, files in os.walk(tree) for name in folders + files)


def source_install(release, work, version):
    """The README's source install, from the Linux archive's copy of the
    binding made read-only: it works and leaves the tree as it was."""
    archive = glob.glob(os.path.join(release, "*-linux-x86_64.tar.gz"))[0]
    with tarfile.open(archive) as tar:
        tar.extractall(work)
    source = glob.glob(os.path.join(work, "*", "share", "ZentorOptimizer", "bindings", "python"))[0]
    before = entries(source)
    for folder, _, files in os.walk(source):
        os.chmod(folder, 0o555)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o444)
    try:
        env = clean_environment(work)
        venv = os.path.join(work, "venv")
        run([DEBIAN_PYTHON, "-m", "venv", "--system-site-packages", venv], env=env)
        python = os.path.join(venv, "bin", "python")
        run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation",
             "--no-cache-dir", source], env=env, cwd=work)
        after = entries(source)
    finally:
        # Writable again, so that the next run can remove it.
        for folder, _, _ in os.walk(work):
            os.chmod(folder, 0o755)
    if after != before:
        sys.exit(f"FAIL: the source install changed its tree: {sorted(set(after) ^ set(before))}")
    said = output_of([python, "-c", "import zentor_optimizer as z; print(z.__file__, z.__version__)"],
                     env=env, cwd=work)
    if not said.startswith(venv) or not said.endswith(f" {version}\n"):
        sys.exit(f"FAIL: the source install's package is {said.strip()}")


def nuget(release, work, version):
    env = clean_environment(work)
    packages = os.path.join(work, "packages")
    run([tool("nuget"), "install", "ZentorOptimizer", "-Source", release,
         "-OutputDirectory", packages, "-NoCache", "-NonInteractive"], env=env, cwd=work)
    installed = glob.glob(os.path.join(packages, "ZentorOptimizer.*"))
    if len(installed) != 1 or not os.path.isdir(installed[0]):
        sys.exit(f"FAIL: nuget installed {installed}")
    assembly = os.path.join(installed[0], "lib", "net461", "ZentorOptimizer.Net.dll")
    native = os.path.join(installed[0], "runtimes", "linux-x64", "native")
    source = os.path.join(work, "probe.cs")
    program = os.path.join(work, "probe.exe")
    with open(source, "w", encoding="utf-8") as file:
        file.write(NUGET_PROBE)
    run([tool("mcs"), "-nologo", "-r:" + assembly, "-r:System.Core", "-out:" + program, source])
    shutil.copy(assembly, work)
    env = dict(env, LD_LIBRARY_PATH=native)
    said = output_of([tool("mono"), program], env=env, cwd=work)
    only_library(said, os.path.join(native, "libZentorOptimizer.so"), f"{version}.0 {version}")

    # Another copy in /usr/lib, as libzentoroptimizer-dev puts one there,
    # seen by this process alone: an overlay in a mount namespace of its own.
    system = os.path.join(work, "system")
    for folder in ("upper", "overlay-work"):
        os.makedirs(os.path.join(system, folder))
    shutil.copy(os.path.join(native, "libZentorOptimizer.so"),
                os.path.join(system, "upper", "libZentorOptimizer.so"))
    options = (f"lowerdir=/usr/lib,upperdir={os.path.join(system, 'upper')},"
               f"workdir={os.path.join(system, 'overlay-work')}")
    said = output_of([tool("unshare"), "--mount", "--propagation", "private", "sh", "-ec",
                      'mount -t overlay overlay -o "$1" /usr/lib; test -f '
                      '/usr/lib/libZentorOptimizer.so; shift; exec "$@"', "sh", options,
                      tool("mono"), program], env=env, cwd=work)
    only_library(said, os.path.join(native, "libZentorOptimizer.so"), f"{version}.0 {version}")


def hardened(path):
    """Linked as Debian links: relocations read-only and bound at load, and
    compiled with the stack protector and fortified libc calls."""
    def readelf(option):
        return subprocess.run(["readelf", option, "--wide", path], check=True,
                              capture_output=True, text=True).stdout
    dynamic, segments, symbols = (readelf(option)
                                  for option in ("--dynamic", "--program-headers", "--dyn-syms"))
    shortfalls = [what for what, present in (
        ("BIND_NOW", "BIND_NOW" in dynamic),
        ("GNU_RELRO", "GNU_RELRO" in segments),
        ("a fortified call (__*_chk)", re.search(r" __\w+_chk@", symbols) is not None),
        ("the stack protector (__stack_chk_fail)", "__stack_chk_fail@" in symbols)) if not present]
    if shortfalls:
        sys.exit(f"FAIL: {path} has no {', '.join(shortfalls)}")


def manual(zentor, page, work):
    """The installed page is the one the installed zentor's help gives, and
    man renders it without a warning."""
    with gzip.open(page, "rt", encoding="utf-8") as file:
        installed = file.read()
    version = subprocess.run([zentor, "--version"], env=clean_environment(work), check=True,
                             capture_output=True, text=True).stdout.split()[-1]
    if installed != manual_page.page(manual_page.commands(zentor), version):
        sys.exit(f"FAIL: {page} is not what zentor's help says")
    rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                              env=dict(clean_environment(work), MANWIDTH="80", LC_ALL="C.UTF-8"))
    if rendered.returncode != 0 or rendered.stderr:
        sys.exit(f"FAIL: man renders {page} with: {rendered.stderr}")


def debian(release, work, cmake, ctest):
    found = sorted(glob.glob(os.path.join(release, "*.deb")))
    linted = subprocess.run([tool("lintian"), "--fail-on", "error", "--tag-display-limit", "0"]
                            + found, capture_output=True, text=True)
    print("lintian:", linted.stdout or "no tags", linted.stderr, sep="\n", end="")
    if linted.returncode != 0:
        sys.exit("FAIL: lintian reports errors")
    if " no-manual-page " in linted.stdout:
        sys.exit("FAIL: lintian finds a program without a manual page")

    # A root of its own, with its own database: the machine's packages stay
    # as they are. Unpacked, not configured: the root is no system to run
    # maintainer scripts or triggers in.
    root = os.path.join(work, "root")
    admin = os.path.join(root, "var", "lib", "dpkg")
    for folder in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, folder))
    for name in ("status", "available"):
        open(os.path.join(admin, name), "w", encoding="ascii").close()
    run([tool("dpkg"), "--root=" + root, "--log=" + os.path.join(work, "dpkg.log"),
         "--force-depends", "--unpack"] + found)
    prefix = os.path.join(root, "usr")
    hardened(os.path.join(prefix, "lib", "libZentorOptimizer.so.1"))
    hardened(os.path.join(prefix, "bin", "zentor"))
    manual(os.path.join(prefix, "bin", "zentor"), os.path.join(prefix, "share", "man", "man1",
                                                                "zentor.1.gz"), work)

    consumer_project(SimpleNamespace(work_dir=work, cmake=cmake, ctest=ctest), "consumer: initialize -?[0-9]+, count -?[0-9]+",
                     ["-DCMAKE_PREFIX_PATH=" + prefix])
    # The .pc file names /usr: found in the root as in a system root of its own.
    env = dict(clean_environment(work), PKG_CONFIG_SYSROOT_DIR=root,
               PKG_CONFIG_LIBDIR=os.path.join(prefix, "lib", "pkgconfig"))
    flags = output_of(["pkg-config", "--cflags", "--libs", "zentoroptimizer"], env=env).split()
    if [os.path.normpath(flag[2:]) for flag in flags if flag.startswith("-I")] != [
            os.path.join(prefix, "include")]:
        sys.exit(f"FAIL: pkg-config gives {flags}, not the root's include folder")
    program = os.path.join(work, "pkg-config-consumer")
    run(["cc", os.path.join(HERE, "consumer", "consumer.c"), "-o", program] + flags
        + ["-Wl,-rpath," + os.path.join(prefix, "lib")])
    output_of([program], env=env)
    status = subprocess.run([os.path.join(prefix, "bin", "zentor"), "status"], env=env,
                            capture_output=True, text=True)
    print(status.stdout, status.stderr, sep="", end="")
    # A line per family, whatever this machine has of each.
    families = ("GPU", "primary monitor", "built-in display")
    if status.returncode != 0 or not all(family in status.stdout for family in families):
        sys.exit(f"FAIL: the installed zentor status exited {status.returncode}, "
                 f"reporting on {[family for family in families if family in status.stdout]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--release", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--ctest", default="ctest")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    release = os.path.abspath(args.release)
    shutil.rmtree(work, ignore_errors=True)
    for name, check in (("wheels", wheels), ("source-install", source_install),
                        ("nuget", nuget)):
        print(f"== {name}", flush=True)
        os.makedirs(os.path.join(work, name))
        check(release, os.path.join(work, name), args.version)
    print("== debian", flush=True)
    os.makedirs(os.path.join(work, "debian"))
    debian(release, os.path.join(work, "debian"), args.cmake, args.ctest)
    print("packages: PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
