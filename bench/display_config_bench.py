#!/usr/bin/env python3
"""The scaling exports of the Linux library on GNOME's display configuration,
the real service: Debian's mutter on a dummy X server (X11: a panel and an
external monitor) and nested on it (two built-in dummy monitors, logical
layout, fractional scales), each on a session bus of its own.

For each export: the D-Bus calls it makes (counted on the bus by
dbus-monitor, apart from the timed runs) and its wall time over `--calls`
calls (median, fastest, slowest), printed as a Markdown table. Exits
non-zero when an export reads the state more than once.

Usage: display_config_bench.py --library LIB --mark-panel PROGRAM [--calls N]
"""
import _ctypes
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "tests", "support"))
from session_bus import Mutter, SERVICE, SessionBus  # noqa: E402
from xorg_display import XorgDisplay  # noqa: E402


def load(path):
    library = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
    library.setMainScreenScaling.restype = ctypes.c_bool
    library.setMainScreenScaling.argtypes = [ctypes.c_uint32]
    return library


def quietly(call):
    """Runs call() with descriptor 1 (the library's diagnostic lines) sent away."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "wb") as null:
        os.dup2(null.fileno(), 1)
        try:
            return call()
        finally:
            os.dup2(saved, 1)
            os.close(saved)


def calls_made(bus, call):
    """The DisplayConfig methods called on the bus while call() runs, by name."""
    monitor = subprocess.Popen(
        ["dbus-monitor", "--address", bus.address, "--profile",
         f"type='method_call',destination='{SERVICE}'"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        # Its first line comes once it is listening.
        monitor.stdout.readline()
        quietly(call)
        # A marker: gdbus's calls (it introspects first) come after all of
        # the library's, which never introspects.
        bus.gdbus("org.freedesktop.DBus.Properties.Get", SERVICE, "PowerSaveMode")
        made = []
        for line in monitor.stdout:
            member = line.split()[-1] if line.startswith("mc") else None
            if member in ("Introspect", "Get"):
                break
            if member is not None:
                made.append(member)
        return made
    finally:
        monitor.terminate()
        monitor.wait()
        monitor.stdout.close()


def timed(call, count):
    times = []
    for _ in range(count):
        started = time.perf_counter()
        call()
        times.append(time.perf_counter() - started)
    return statistics.median(times), min(times), max(times)


def milliseconds(seconds):
    return f"{seconds * 1000:.2f} ms"


def measure(title, bus, library_path, scales, count):
    library = load(library_path)
    try:
        quietly(library.grabMainScreen)
        low, high = scales
        # Alternating two percentages makes every set an apply.
        flip = [low]

        def apply():
            flip[0] = high if flip[0] == low else low
            if not library.setMainScreenScaling(flip[0]):
                raise RuntimeError(f"{title}: setting {flip[0]} % was refused")

        exports = [
            ("grabMainScreen", library.grabMainScreen),
            ("getMainScreenScaling", library.getMainScreenScaling),
            (f"setMainScreenScaling, the {low} % in force", lambda: library.setMainScreenScaling(low)),
            (f"setMainScreenScaling, {low} % and {high} % in turn", apply),
        ]
        print(f"\n{title}\n")
        print("| export | D-Bus calls | median | fastest | slowest |")
        print("|---|---|---|---|---|")
        for name, call in exports:
            made = calls_made(bus, call)
            if made.count("GetCurrentState") != 1:
                raise RuntimeError(f"{title}: {name} read the state "
                                   f"{made.count('GetCurrentState')} times, not once")
            counted = ", ".join(f"{made.count(m)} {m}" for m in dict.fromkeys(made))
            median, fastest, slowest = quietly(lambda: timed(call, count))
            print(f"| `{name}` | {len(made)}: {counted} | {milliseconds(median)} | "
                  f"{milliseconds(fastest)} | {milliseconds(slowest)} |")
        # Back to where it started.
        quietly(lambda: library.setMainScreenScaling(low))
    finally:
        _ctypes.dlclose(library._handle)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--mark-panel", required=True)
    parser.add_argument("--calls", type=int, default=50)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        with XorgDisplay(folder) as x, SessionBus(folder) as bus:
            environment = dict(os.environ, DISPLAY=x.display)
            subprocess.run([options.mark_panel, "DUMMY0"], env=environment, check=True)
            subprocess.run(["xrandr", "--addmode", "DUMMY1", "1920x1080"], env=environment,
                           check=True)
            subprocess.run(["xrandr", "--output", "DUMMY1", "--mode", "1920x1080",
                            "--right-of", "DUMMY0"], env=environment, check=True)
            os.environ.update(bus.environment())
            with Mutter(bus, x.display):
                measure("mutter --x11: a built-in panel and an external monitor, 1920x1080 each "
                        "(42 and 43 modes)", bus, options.library, (100, 200), options.calls)
        with XorgDisplay(folder) as x, SessionBus(folder) as bus:
            os.environ.update(bus.environment())
            with Mutter(bus, x.display, ["1920x1080", "2560x1440"]):
                measure("mutter --nested: two built-in dummy monitors, logical layout, "
                        "fractional scales", bus, options.library, (100, 150), options.calls)


if __name__ == "__main__":
    main()
