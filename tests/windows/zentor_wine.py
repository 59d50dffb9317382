#!/usr/bin/env python3
"""zentor.exe under Wine, beside the DLL it loads by default.

First in a prefix without a display, where Wine's gamma calls fail; then in
a second prefix on an X server with the dummy video driver, whose ramp the
test reads and sets itself: there the gamma commands work for real.

Usage: zentor_wine.py --zentor EXE --library DLL --fake-driver DLL [--work-dir DIR]
Exits 77 (a skip) where Wine is not installed; under CI (CI set) that fails.
"""
import argparse
import glob
import json
import os
import shutil
import sys

from wine_prefix import WinePrefix, find_wine, skip, windows_path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from xorg_display import XorgDisplay  # noqa: E402

STAND_IN = "gpus=2;name0=Stand-in GeForce 0;name1=Stand-in GeForce 1;cores0=2048;cores1=4096;" \
           "dedicated0=4194304;dedicated1=8388608;available0=4000000;available1=7000000;" \
           "util0=12;util1=37"


def curve(exponent, top=65535):
    return [int(top * (i / 255) ** exponent) for i in range(256)]


# The server's ramp before zentor first changes it: not the identity, so
# that a reset is seen to put back this one and not a linear ramp.
SERVER_RAMP = (curve(1.3), curve(1.0, top=60000), curve(0.8))


def installed(prefix, args):
    """zentor.exe and the DLL in a folder of the prefix; a runner for it."""
    folder = os.path.join(prefix.root, "zentor")
    os.makedirs(folder)
    shutil.copy(args.zentor, folder)
    shutil.copy(args.library, folder)
    program = windows_path(os.path.join(folder, os.path.basename(args.zentor)))

    def run(*arguments):
        code, out, err = prefix.run(program, list(arguments), cwd=folder)
        return code, out.decode(errors="replace").replace("\r\n", "\n"), err.decode(
            errors="replace")
    return run


def without_display(args, check):
    with WinePrefix() as prefix:
        run = installed(prefix, args)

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

        installed_driver = os.path.join(prefix.system32, "nvapi64.dll")
        shutil.copy(args.fake_driver, installed_driver)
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
        # A driver's name in the ANSI code page, not UTF-8: Wine reads the
        # UTF-8 environment and the stand-in gets it as Windows-1252.
        prefix.env["ZENTOR_FAKE_NVAPI"] = "gpus=1;name0=Caf\xe9 GPU"
        prefix.env["LC_ALL"] = "C.UTF-8"
        code, out, err = run("--json", "gpu")
        del prefix.env["LC_ALL"]
        try:
            name = json.loads(out)["gpus"][0]["name"]
        except (ValueError, KeyError, IndexError) as error:
            name = error
        check("a name that is not UTF-8", code == 0 and name == "Caf\ufffd GPU",
              f"exit {code}, name {name!r}, stderr {err!r}")
        os.remove(installed_driver)

        # The library writes its line to the standard output handle itself:
        # zentor catches it around the call and writes it to stderr, marked
        # and with one line end, in either mode; stdout holds zentor's alone.
        library_line = ("ZentorOptimizer: setting dpi scale to 150: GPU=0.1008,"
                        "Desktop_Index_In_GPU=0,Monitor=Display1(internal display)\r\n")
        code, out, err = run("--json", "scaling", "set", "150")
        try:
            document = json.loads(out)
        except ValueError as error:
            document = error
        check("scaling set --json", code == 1 and out.count("\n") == 1
              and isinstance(document, dict) and document.get("requested") == 150
              and err.startswith(library_line) and "\r\r\n" not in err,
              f"exit {code}, stdout {out!r}, stderr {err!r}")
        code, out, err = run("scaling", "set", "150")
        check("scaling set's library line on stderr", code == 1 and "setting dpi" not in out
              and err.startswith(library_line) and "\r\r\n" not in err,
              f"exit {code}, stdout {out!r}, stderr {err!r}")

        code, out, err = run("gamma", "set", "--all", "0")
        check("bad input", code == 2 and out == "" and "--all: must be a positive" in err,
              f"exit {code}, stdout {out!r}, stderr {err!r}")

        code, out, err = run("gamma")
        check("gamma refused in words", code == 1 and "gamma ramp can't be read" in err,
              f"exit {code}, stderr {err!r}")
        code, out, err = run("gamma", "reset")
        check("gamma reset refused in words",
              code == 1 and "gamma ramp can't be read after the reset; a linear ramp (no ramp is "
              "kept in C:\\users\\" in err and "was offered to the display, which refused it" in err,
              f"exit {code}, stderr {err!r}")


def on_display(args, check):
    with XorgDisplay(args.work_dir) as display, \
            WinePrefix(display=display.display) as prefix:
        run = installed(prefix, args)
        display.set_ramp(*SERVER_RAMP)
        original = display.read_ramp()

        code, out, err = run("gamma", "set", "--all", "1.5")
        kept = glob.glob(os.path.join(prefix.env["WINEPREFIX"], "drive_c", "users", "*",
                                      "AppData", "Local", "zentor", "original-ramp.json"))
        try:
            with open(kept[0], encoding="utf-8") as file:
                kept_ramp = json.load(file)
        except (IndexError, OSError, ValueError) as error:
            kept_ramp = error
        check("gamma set on the display",
              code == 0 and out.startswith("gamma ramp set") and display.read_ramp() != original
              and "way back: 'zentor gamma reset' puts back the ramp kept in C:\\users\\" in out
              and "\\AppData\\Local\\zentor\\original-ramp.json\n" in out
              and kept_ramp == {"screens": [{"display": "", "output": "\\\\.\\DISPLAY1",
                                             "ramp": dict(zip(("red", "green", "blue"),
                                                              original))}]},
              f"exit {code}, stdout {out!r}, stderr {err!r}, kept {kept_ramp!r}")

        code, out, err = run("--json", "gamma", "set", "--all", "1.2", "--brightness", "0.9")
        shown = display.read_ramp()
        try:
            document = json.loads(out)
            reported = (document["applied"], tuple(document["ramp"][c]
                                                   for c in ("red", "green", "blue")))
        except (ValueError, KeyError) as error:
            reported = error
        check("gamma set reports what the display shows", code == 0 and reported == (True, shown),
              f"exit {code}, reported {reported!r}, stderr {err!r}")

        code, out, err = run("gamma", "preview", "--all", "2", "--seconds", "0.5")
        check("gamma preview puts the server's ramp back",
              code == 0 and display.read_ramp() == shown
              and out.endswith("the gamma ramp in force before is back\n"),
              f"exit {code}, stdout {out!r}, stderr {err!r}")

        # A chart under a name near the limit, and what a killed plot of it left.
        folder = os.path.join(prefix.root, "zentor")
        long_name = "x" * 246 + ".svg"
        leftover = os.path.join(folder, long_name[:255 - 13] + ".tmp-0badf00d")
        with open(leftover, "w", encoding="utf-8") as file:
            file.write("<svg")
        code, out, err = run("gamma", "plot", long_name)
        check("a chart under a long name, with what a killed plot left removed",
              code == 0 and os.path.isfile(os.path.join(folder, long_name))
              and not os.path.exists(leftover), f"exit {code}, stdout {out!r}, stderr {err!r}")
        read_only = os.path.join(folder, "read-only.svg")
        with open(read_only, "w", encoding="utf-8") as file:
            file.write("kept")
        os.chmod(read_only, 0o444)
        code, out, err = run("gamma", "plot", "read-only.svg")
        with open(read_only, encoding="utf-8") as file:
            content = file.read()
        check("a read-only chart is refused, as copy refuses it",
              code == 1 and "zentor: cannot write read-only.svg: it is read-only" in err
              and content == "kept", f"exit {code}, stdout {out!r}, stderr {err!r}")

        # A flat channel: Wine refuses it.
        code, out, err = run("gamma", "set", "--all", "1", "--brightness", "0")
        check("a refused set leaves the server's ramp",
              code == 1 and display.read_ramp() == shown
              and "the display did not take the ramp for gamma 1 1 1, brightness 0; "
                  "the ramp in force is unchanged" in err,
              f"exit {code}, stdout {out!r}, stderr {err!r}")

        code, out, err = run("gamma", "reset")
        check("gamma reset puts back the server's ramp before the first set",
              code == 0 and display.read_ramp() == original
              and out.startswith("gamma ramp reset to the ramp kept in C:\\users\\"),
              f"exit {code}, stdout {out!r}, stderr {err!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zentor", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--fake-driver", required=True)
    parser.add_argument("--work-dir")
    args = parser.parse_args()
    if find_wine() is None:
        return skip("Wine is not installed")

    failures = []

    def check(name, condition, detail):
        print(f"{'ok  ' if condition else 'FAIL'} {name}")
        if not condition:
            print(f"    {detail}")
            failures.append(name)

    without_display(args, check)
    # Never skipped: without a working Xorg these cases fail.
    try:
        on_display(args, check)
    except RuntimeError as error:
        check("the cases on an X display", False, str(error))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
