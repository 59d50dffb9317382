#!/usr/bin/python3
"""Installs the package as its README says, into a virtual environment of
the Python running this script (Debian's own), and runs the pytest suite
there against a build of the library and its simulated machine.

Everything written goes into the build folder: the package is built from a
copy of its sources, and pytest writes no cache or byte code.

Usage: run_in_venv.py --build FOLDER --library LIB --simulated-machine LIB --header HEADER
                      [pytest arguments]
Exit status 77 (a skip) when a tool the suite needs is missing, unless CI=true.
"""
import argparse
import importlib.util
import os
import shutil
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP = 77


def missing_tools():
    # venv without ensurepip makes an environment with no pip in it.
    return [f"{module} (Debian: {package})"
            for module, package in (("ensurepip", "python3-venv"), ("pytest", "python3-pytest"),
                                    ("setuptools", "python3-setuptools"), ("mypy", "mypy"))
            if importlib.util.find_spec(module) is None]


def run(command, **options):
    print("+", " ".join(command), flush=True)
    subprocess.run(command, check=True, **options)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--simulated-machine", required=True)
    parser.add_argument("--header", required=True)
    arguments, pytest_arguments = parser.parse_known_args()

    missing = missing_tools()
    if missing:
        print(f"{sys.executable} lacks {', '.join(missing)}", file=sys.stderr)
        return 1 if os.environ.get("CI") == "true" else SKIP

    package = os.path.join(arguments.build, "package")
    environment = os.path.join(arguments.build, "venv")
    shutil.rmtree(package, ignore_errors=True)
    shutil.copytree(SOURCE, package, ignore=shutil.ignore_patterns("tests", "__pycache__"))
    run([sys.executable, "-m", "venv", "--system-site-packages", "--clear", environment])
    python = os.path.join(environment, "bin", "python")
    run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation",
         "--no-cache-dir", package])

    env = dict(os.environ,
               ZENTOR_OPTIMIZER_LIBRARY=arguments.library,
               ZENTOR_SIMULATED_MACHINE=arguments.simulated_machine,
               ZENTOR_OPTIMIZER_HEADER=arguments.header,
               PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run([python, "-m", "pytest", "-p", "no:cacheprovider", "-ra",
                           "--rootdir", SOURCE,
                           "--basetemp", os.path.join(arguments.build, "pytest-temporary"),
                           os.path.join(SOURCE, "tests")] + pytest_arguments,
                          env=env, cwd=arguments.build)
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
