#!/usr/bin/env python3
"""Installs a build and uses it as a host project would.

Host build: the consumer project finds the package with CMake and with
pkg-config, and the installed zentor runs from the install tree, all over
the Linux library (here with no display, no display configuration and no
NVIDIA driver; then on a dummy X server, where the gamma family captures
its primary monitor).
Windows build (--toolchain): the consumer project is cross-built against the
package and run under Wine through the toolchain's emulator, a host with no
C run time is compiled by clang for the MSVC target and linked by lld-link
against ZentorOptimizer.lib, and the installed zentor.exe runs from the
install tree.
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from xorg_display import XorgDisplay  # noqa: E402
WINE_RUN = os.path.join(HERE, "..", "..", "cmake", "wine-run")


def run(command, **options):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, text=True, **options)


def output_of(command, **options):
    done = run(command, capture_output=True, **options)
    print(done.stdout, end="")
    return done.stdout


def consumer_project(args, expected, extra, name="consumer"):
    build = os.path.join(args.work_dir, name)
    run([args.cmake, "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
         f"-DZENTOR_CONSUMER_EXPECTED={expected}"] + extra)
    run([args.cmake, "--build", build])
    run([args.ctest, "--test-dir", build, "--output-on-failure"])
    return build


def host(args, prefix):
    expected = "initialize -2, count -1, grab -1, monitors 0, captured no"
    consumer_project(args, expected, ["-DCMAKE_PREFIX_PATH=" + prefix])

    # A parent project that adds this one gets the library alone: no tools,
    # tests or benchmarks, and none of their lookups.
    source = os.path.join(HERE, "..", "..")
    build = consumer_project(args, expected, ["-DZENTOR_SOURCE_DIR=" + os.path.abspath(source)],
                             name="parent")
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        entries = cache.read()
    # (nlohmann-json is the simulated machine's too, which keeps its state
    # file with it: the host library runs over that machine.)
    for lookup in ("ZENTOR_CLI_INCLUDE_DIR", "GTest_DIR", "benchmark_DIR"):
        if lookup + ":" in entries:
            sys.exit(f"FAIL: a parent project's build looked up {lookup}")
    if os.path.exists(os.path.join(build, "zentor", "tools")):
        sys.exit("FAIL: a parent project's build has the tools")

    # The same source, built with what pkg-config says and nothing else.
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, args.libdir, "pkgconfig"))
    flags = output_of(["pkg-config", "--cflags", "--libs", "zentoroptimizer"], env=env).split()
    program = os.path.join(args.work_dir, "pkg-config-consumer")
    libdir = output_of(["pkg-config", "--variable=libdir", "zentoroptimizer"], env=env).strip()
    run(["cc", os.path.join(HERE, "consumer.c"), "-o", program] + flags
        + ["-Wl,-rpath," + libdir])
    said = output_of([program])
    if expected not in said:
        sys.exit("FAIL: the pkg-config consumer's output")

    zentor = os.path.join(prefix, "bin", "zentor")
    state = dict(os.environ, XDG_STATE_HOME=os.path.join(args.work_dir, "state"))
    if args.with_zentor:
        status = output_of([zentor, "status"], env=state)
        if not all(family in status for family in ("GPUs", "primary monitor",
                                                   "built-in display")):
            sys.exit("FAIL: the installed zentor status")

    with XorgDisplay(args.work_dir) as display:
        said = output_of([program], env=dict(os.environ, DISPLAY=display.display))
        if "monitors 1, captured yes" not in said:
            sys.exit("FAIL: the pkg-config consumer did not capture the X server's monitor")
        if args.with_zentor:
            status = output_of([zentor, "status"], env=dict(state, DISPLAY=display.display))
            if "primary monitor: 1920 x 1080 at (0, 0), gamma ramp captured" not in status:
                sys.exit("FAIL: the installed zentor status on the X server")


def windows(args, prefix):
    consumer_project(args, "initialize -2, count -1, grab 100, monitors 1, captured yes",
                     ["-DCMAKE_TOOLCHAIN_FILE=" + args.toolchain,
                      "-DZentorOptimizer_DIR=" + os.path.join(
                          prefix, args.libdir, "cmake", "ZentorOptimizer")])

    # The MSVC way: clang's MSVC target, lld-link, ZentorOptimizer.lib.
    folder = os.path.join(args.work_dir, "msvc")
    os.makedirs(folder)
    obj = os.path.join(folder, "msvc_consumer.obj")
    exe = os.path.join(folder, "msvc_consumer.exe")
    run([args.clang, "--target=x86_64-pc-windows-msvc", "-ffreestanding", "-O2",
         "-I", os.path.join(prefix, "include"), "-c",
         os.path.join(HERE, "msvc_consumer.c"), "-o", obj])
    run([args.lld_link, "/nologo", "/nodefaultlib", "/entry:start", "/subsystem:console",
         "/out:" + exe, obj, os.path.join(prefix, args.libdir, "ZentorOptimizer.lib"),
         args.kernel32])
    shutil.copy(os.path.join(prefix, "bin", "ZentorOptimizer.dll"), folder)
    code = subprocess.run([WINE_RUN, exe]).returncode
    print("msvc_consumer.exe exited with", code)
    if code != 101:
        sys.exit("FAIL: the MSVC-linked consumer's exit status")

    if not args.with_zentor:
        return
    status = subprocess.run([WINE_RUN, os.path.join(prefix, "bin", "zentor.exe"), "status"],
                            capture_output=True, text=True)
    print(status.stdout, status.stderr, sep="")
    if status.returncode != 0 or "scaling" not in status.stdout.lower():
        sys.exit("FAIL: the installed zentor.exe status")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--libdir", default="lib")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--ctest", default="ctest")
    parser.add_argument("--with-zentor", action="store_true",
                        help="the build has zentor: run the installed one too")
    parser.add_argument("--toolchain")
    parser.add_argument("--clang")
    parser.add_argument("--lld-link")
    parser.add_argument("--kernel32")
    args = parser.parse_args()

    shutil.rmtree(args.work_dir, ignore_errors=True)
    os.makedirs(args.work_dir)
    prefix = os.path.join(args.work_dir, "prefix")
    run([args.cmake, "--install", args.build_dir, "--prefix", prefix])
    (windows if args.toolchain else host)(args, prefix)
    print("consumer: PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
