#!/usr/bin/env python3
"""zentor.exe under Wine, beside the DLL it loads by default.

Usage: zentor_wine.py --zentor EXE --library DLL --fake-driver DLL [--work-dir DIR]
Exits 77 (a skip) where Wine is not installed.
"""
import argparse
import json
import os
import shutil
import sys

from wine_prefix import SKIP, WinePrefix, find_wine, windows_path

STAND_IN = "gpus=2;name0=Stand-in GeForce 0;name1=Stand-in GeForce 1;cores0=2048;cores1=4096;" \
           "dedicated0=4194304;dedicated1=8388608;available0=4000000;available1=7000000;" \
           "util0=12;util1=37"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zentor", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--fake-driver", required=True)
    parser.add_argument("--work-dir")
    args = parser.parse_args()
    if find_wine() is None:
        print("SKIP: Wine is not installed")
        return SKIP

    failures = []

    def check(name, condition, detail):
        print(f"{'ok  ' if condition else 'FAIL'} {name}")
        if not condition:
            print(f"    {detail}")
            failures.append(name)

    with WinePrefix(args.work_dir) as prefix:
        folder = os.path.join(prefix.root, "zentor")
        os.makedirs(folder)
        shutil.copy(args.zentor, folder)
        shutil.copy(args.library, folder)
        program = windows_path(os.path.join(folder, os.path.basename(args.zentor)))

        def run(*arguments):
            code, out, err = prefix.run(program, list(arguments), cwd=folder)
            return code, out.decode(errors="replace").replace("\r\n", "\n"), err.decode(
                errors="replace")

        # Wine has no NVIDIA driver, no readable gamma ramp, and one internal
        # display whose scaling query is refused.
        code, out, err = run("status")
        expected = [
            "GPUs: the NVIDIA driver interface is not available: no NVIDIA driver is installed"
            " (status -2)",
            "primary monitor: 1024 x 768 at (0, 0), gamma ramp not captured (it can't be read)",
            "built-in display scaling: 100 %",
        ]
        check("status", code == 0 and all(line + "\n" in out for line in expected),
              f"exit {code}, stdout {out!r}, stderr {err!r}")

        installed = os.path.join(prefix.system32, "nvapi64.dll")
        shutil.copy(args.fake_driver, installed)
        prefix.env["ZENTOR_FAKE_NVAPI"] = STAND_IN
        code, out, err = run("--json", "status")
        try:
            gpus = json.loads(out)["gpu"]["gpus"]
            found = [(g["name"], g["cores"], g["available_video_memory_kib"],
                      g["utilization_percent"]) for g in gpus]
        except (ValueError, KeyError, TypeError) as error:
            found = error
        check("status --json with a driver", code == 0 and found == [
            ("Stand-in GeForce 0", 2048, 4000000, 12), ("Stand-in GeForce 1", 4096, 7000000, 37)],
            f"exit {code}, found {found!r}, stderr {err!r}")
        os.remove(installed)

        # The library writes its line to the standard output handle itself:
        # with --json that leads to stderr, and stdout holds the document alone.
        code, out, err = run("--json", "scaling", "set", "150")
        try:
            document = json.loads(out)
        except ValueError as error:
            document = error
        check("scaling set --json", code == 1 and out.count("\n") == 1
              and isinstance(document, dict) and document.get("requested") == 150
              and err.startswith("setting dpi scale to 150: GPU=")
              and "Monitor=Display1(internal display)\r\r\n" in err,
              f"exit {code}, stdout {out!r}, stderr {err!r}")

        code, out, err = run("gamma", "set", "--all", "0")
        check("bad input", code == 2 and out == "" and "--all: must be a positive" in err,
              f"exit {code}, stdout {out!r}, stderr {err!r}")

        code, out, err = run("gamma")
        check("gamma refused in words", code == 1 and "gamma ramp can't be read" in err,
              f"exit {code}, stderr {err!r}")

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
