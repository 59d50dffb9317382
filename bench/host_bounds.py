#!/usr/bin/env python3
"""What the Linux library's scaling and GPU families cost a host when the
world around them misbehaves: the wall time of each export and what the
host's memory keeps, printed as Markdown tables.

Scaling: the tests' stand-in for GNOME's display configuration
(tests/linux/display_config_mock.py) on a session bus of the run's own,
answering, stopped, answering late; a bus socket that never answers; a
host's 1 ms timer; floods of signals sent to the library's connection; the
bus daemon restarted. GPU: the tests' stand-in NVML with hostile answers,
in a process of its own (the loader reads LD_LIBRARY_PATH at start).

Usage: host_bounds.py --library LIB --stand-in-nvml FOLDER
"""
import argparse
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "support"))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "linux"))
import display_config_test as cases  # noqa: E402
from session_bus import DEBIAN_PYTHON, DisplayConfigMock, SessionBus  # noqa: E402


def timed(call):
    started = time.monotonic()
    result = call()
    return result, time.monotonic() - started


def host_cpu(call):
    """The result, and the CPU time the call cost this process (the host)."""
    started = resource.getrusage(resource.RUSAGE_SELF)
    result = call()
    ended = resource.getrusage(resource.RUSAGE_SELF)
    return result, (ended.ru_utime - started.ru_utime) + (ended.ru_stime - started.ru_stime)


def seconds(value):
    if value < 0.001:
        return f"{value * 1e6:.0f} µs"
    return f"{value * 1000:.1f} ms" if value < 1 else f"{value:.2f} s"


def shown_of(arguments):
    return f"({arguments[0]})" if arguments else "()"


def quiet(library, name, *arguments):
    """The export's result, its diagnostic text kept off the tables."""
    return library.printed(name, *arguments)[0]


def row(*cells):
    print("| " + " | ".join(str(c) for c in cells) + " |")


def scaling(folder):
    print("Scaling, over the stand-in service (an export's bound: "
          f"{cases.EXPORT_TIMEOUT} s)\n")
    row("the world", "export", "result", "wall time", "GetCurrentState calls")
    row("---", "---", "---", "---", "---")
    with SessionBus(folder) as bus:
        os.environ.update(bus.environment())
        with DisplayConfigMock(bus, cases.notebook()) as mock:
            library = cases.Library()
            try:
                for name, arguments in (("grabMainScreen", ()), ("getMainScreenScaling", ()),
                                        ("setMainScreenScaling", (200,)),
                                        ("setMainScreenScaling", (175,))):
                    bus.gdbus("org.freedesktop.DBus.Mock.ClearCalls")
                    result, took = timed(lambda: quiet(library, name, *arguments))
                    row("the service answers", f"`{name}{shown_of(arguments)}`", result,
                        seconds(took), len(mock.calls("GetCurrentState")))
                mock.pause()
                try:
                    for name, arguments in (("grabMainScreen", ()),
                                            ("setMainScreenScaling", (200,))):
                        result, took = timed(lambda: quiet(library, name, *arguments))
                        row("the service stopped (SIGSTOP)", f"`{name}{shown_of(arguments)}`",
                            result, seconds(took), "")
                finally:
                    mock.resume()
            finally:
                library.close()
        late = 0.6 * cases.EXPORT_TIMEOUT
        with DisplayConfigMock(bus, cases.notebook(delay=late)):
            library = cases.Library()
            try:
                for name, arguments in (("grabMainScreen", ()), ("setMainScreenScaling", (200,))):
                    result, took = timed(lambda: quiet(library, name, *arguments))
                    row(f"every answer {late:.1f} s late", f"`{name}{shown_of(arguments)}`", result,
                        seconds(took), "")
            finally:
                library.close()

        listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        silent = os.path.join(folder, "silent")
        listening.bind(silent)
        listening.listen(8)
        saved = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={silent}"
        library = cases.Library()
        try:
            result, took = timed(library.grab)
            row("a bus socket that never answers", "`grabMainScreen`", result[0], seconds(took),
                "")
        finally:
            library.close()
            listening.close()
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = saved

        with DisplayConfigMock(bus, cases.notebook()):
            library = cases.Library()
            try:
                previous = signal.signal(signal.SIGALRM, lambda *_: None)
                signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
                try:
                    grabbed, took = timed(lambda: [library.grab()[0] for _ in range(200)])
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    signal.signal(signal.SIGALRM, previous)
                row("a host's SIGALRM every 1 ms, no SA_RESTART", "`grabMainScreen` × 200",
                    f"{grabbed.count(175)} of 200 right", seconds(took), "")
            finally:
                library.close()
    print()
    many_monitors(folder)
    print()
    memory(folder)
    print()
    restart(folder)


def many_monitors(folder):
    print("Scaling, a reply with many monitors (each its own logical monitor, the "
          "built-in panel first)\n")
    row("monitors", "`grabMainScreen`", "the host's CPU time")
    row("---", "---", "---")
    with SessionBus(folder) as bus:
        os.environ.update(bus.environment())
        for count in (64, 65, 300):
            connectors = [f"DP-{i}" for i in range(count - 1)]
            served = cases.state(
                [cases.panel()] + [cases.external(c) for c in connectors],
                [cases.logical(0, 0, cases.FIVE_THIRDS, ["eDP-1"], primary=True)] +
                [cases.logical(1536 + 1920 * i, 0, 1.0, [c]) for i, c in enumerate(connectors)])
            with DisplayConfigMock(bus, served):
                library = cases.Library()
                try:
                    result, took = host_cpu(library.grab)
                    row(f"{count:,}", result[0], seconds(took))
                finally:
                    library.close()


def memory(folder):
    print("Scaling, what the host keeps of signals sent to the library's connection "
          "(resident memory, after a grab drew them in)\n")
    row("batches of 20,000 signals of 4 KiB", "resident growth since the first grab")
    row("---", "---")
    with SessionBus(folder) as bus:
        os.environ.update(bus.environment())
        with DisplayConfigMock(bus, cases.notebook()):
            library = cases.Library()
            try:
                library.grab()
                before = cases.resident_bytes()
                for batch in range(1, 4):
                    subprocess.run([DEBIAN_PYTHON, "-c", cases.FLOOD, bus.address,
                                    str(os.getpid()), "20000", "4096"], check=True, timeout=300)
                    library.grab()
                    grown = cases.resident_bytes() - before
                    row(batch, f"{grown / (1 << 20):.1f} MiB")
            finally:
                library.close()


def restart(folder):
    print("Scaling, the bus daemon restarted under a loaded library\n")
    row("export", "result", "wall time")
    row("---", "---", "---")
    with SessionBus(folder) as bus:
        os.environ.update(bus.environment())
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus.socket}"
        served = cases.notebook()
        library = cases.Library()
        try:
            with DisplayConfigMock(bus, served):
                library.grab()
            bus.restart()
            with DisplayConfigMock(bus, served):
                result, took = timed(library.grab)
                row("the first `grabMainScreen` after the restart", result[0], seconds(took))
        finally:
            library.close()


# One GPU case, in a process with the stand-in NVML: the count's wall time
# and the figures of GPU 0.
GPU_PROGRAM = """
import ctypes, json, sys, time
library = ctypes.CDLL(sys.argv[1])
library.ZentorNV_Initialize()
started = time.monotonic()
count = library.ZentorNV_GPUCount()
took = time.monotonic() - started
figures = {}
if count > 0 and library.ZentorNV_GPUxGetHandle(0) != -1:
    for name in ("CoreCount", "DedicatedVideoMemory", "AvailableDedicatedVideoMemory",
                 "Utilization"):
        figures[name] = getattr(library, "ZentorNV_GPUx" + name)()
nvml = ctypes.CDLL("libnvidia-ml.so.1")
json.dump({"count": count, "took": took, "figures": figures,
           "handles": nvml.FakeNvml_Calls(b"nvmlDeviceGetHandleByIndex_v2")}, sys.stdout)
"""


def gpu(library, stand_in):
    import json
    print("GPUs, over the stand-in NVML\n")
    row("NVML answers", "`ZentorNV_GPUCount`", "its wall time", "handles asked",
        "cores, dedicated KiB, available KiB, utilisation")
    row("---", "---", "---", "---", "---")
    scripts = [
        ("a count of 4294967295, every handle failing",
         "count=4294967295;nvmlDeviceGetHandleByIndex_v2=15"),
        ("one handle at every index of 3", "samehandle=1"),
        ("3 TiB, 2^31 cores, utilisation 250", "gpus=1;total0=3298534883328;free0=0;reserved0=0;"
                                               "cores0=2147483648;util0=250"),
        ("16 TiB, 1 GiB of it reserved, utilisation 4294967295",
         "gpus=1;total0=17592186044416;free0=0;reserved0=1073741824;util0=4294967295"),
        ("8 GiB, 1 GiB of it reserved", "gpus=1;total0=8589934592;free0=0;reserved0=1073741824;"
                                        "util0=100"),
    ]
    for what, script in scripts:
        done = subprocess.run([sys.executable, "-c", GPU_PROGRAM, library], capture_output=True,
                              text=True, timeout=600,
                              env=dict(os.environ, LD_LIBRARY_PATH=stand_in,
                                       ZENTOR_FAKE_NVML=script))
        if done.returncode != 0:
            raise RuntimeError(f"{what}: {done.stderr.strip()}")
        answer = json.loads(done.stdout)
        figures = answer["figures"]
        row(what, answer["count"], seconds(answer["took"]), answer["handles"],
            ", ".join(str(figures[k]) for k in ("CoreCount", "DedicatedVideoMemory",
                                                "AvailableDedicatedVideoMemory", "Utilization"))
            if figures else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--stand-in-nvml", required=True)
    options = parser.parse_args()
    cases.LIBRARY = os.path.abspath(options.library)
    with tempfile.TemporaryDirectory() as folder:
        saved = dict(os.environ)
        try:
            scaling(folder)
        finally:
            os.environ.clear()
            os.environ.update(saved)
    print()
    gpu(cases.LIBRARY, os.path.abspath(options.stand_in_nvml))


if __name__ == "__main__":
    main()
