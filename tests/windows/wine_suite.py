#!/usr/bin/env python3
"""The Windows DLL end to end under Wine.

Makes one private prefix for the run, then runs every case of the test host
in a process of its own (so each starts from a freshly loaded module), with
the stand-in NVIDIA driver library installed in the prefix's system folder,
planted beside the host, or absent, as the case needs. Each case's stdout is
compared byte for byte; its checks are reported on stderr by the host.

Then the gamma cases run again in a second prefix on an X server with the
dummy video driver, whose ramp the suite reads and sets itself: there Wine's
gamma calls work for real.
"""
import argparse
import os
import re
import shutil
import sys

from wine_prefix import WinePrefix, find_wine, skip, windows_path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from xorg_display import XorgDisplay  # noqa: E402

TWO_GPUS = ";".join([
    "gpus=2",
    "name0=Stand-in GeForce 0", "name1=Stand-in GeForce 1",
    "cores0=2048", "cores1=4096",
    "dedicated0=4194304", "dedicated1=8388608",
    "available0=4000000", "available1=7000000",
    "curavailable0=1000", "curavailable1=123456",
    "util0=12", "util1=37", "present1=0",
])


class Case:
    def __init__(self, name, host_case=None, argument=None, driver="none", script="",
                 stdout=b"", through="file"):
        self.name = name
        self.host_case = host_case or name
        self.argument = argument
        self.driver = driver  # "system": installed; "planted": beside the host only; "none"
        self.script = script
        self.through = through  # the host's stdout: "file" or "pipe"
        # The exact bytes expected on stdout, or a function of the host's
        # report (stderr text) that gives them.
        self.stdout = stdout


def set_request(percent, monitor=b"Display1(internal display)\r\r\n", then=b""):
    """What one set prints for Wine's one display, followed by `then`: the
    request, then the display line, with the monitor's name and what follows
    it as bytes. The library writes each "\r\n" as a text-mode stream does,
    "\r\r\n"."""
    def expected(report):
        identity = re.search(r"^display: (GPU=-?\d+\.\d+,Desktop_Index_In_GPU=-?\d+)$",
                             report, re.M)
        line = identity.group(1) if identity else "(the host found no display)"
        return f"setting dpi scale to {percent}: {line},Monitor=".encode() + monitor + then
    return expected


def stream_cases():
    """The library's text reaches stdout, a file or a pipe, before the export
    returns, in the same bytes whatever the host does with its run time's
    stream; a monitor's name is made bytes as a text-mode stream in the "C"
    locale does: a character past U+00FF ends the print there."""
    own = b"host text\r\n"
    two_sets = [
        ("latin1", b"\xc9cran int\xe9gr\xe9 \xff(internal display)\r\r\n"),
        ("beyond-latin1", b"Panel \xff"),
        ("full", b"x" * 64 + b"(internal display)\r\r\n"),
    ]
    cases = []
    for through in ("file", "pipe"):
        for how, then in (("unload-write", own), ("terminate", b""), ("binary", own)):
            cases.append(Case(f"stream-{how}-{through}", host_case="stream", argument=how,
                              through=through, stdout=set_request(150, then=then)))
        cases.append(Case(f"stream-no-stdout-{through}", host_case="stream",
                          argument="no-stdout", through=through, stdout=own))
        for name, monitor in two_sets:
            # The second set's text follows the first's, cut or not.
            first, second = set_request(150, monitor), set_request(100, monitor)
            cases.append(Case(f"monitor-name-{name}-{through}", host_case="monitor-name",
                              argument=name, through=through,
                              stdout=lambda report, a=first, b=second: a(report) + b(report)))
    return cases


def export_table(def_file):
    """The .def file's exports as the host takes them: NAME@ORDINAL,..."""
    entries = []
    in_exports = False
    for line in open(def_file, encoding="ascii"):
        line = line.strip()
        if line == "EXPORTS":
            in_exports = True
        elif in_exports and line:
            name, ordinal = line.split()
            entries.append(f"{name}{ordinal}")
    return ",".join(entries)


def all_cases(def_file):
    return [
        Case("exports", argument=export_table(def_file)),
        Case("load-unload"),
        Case("gpu-no-driver"),
        Case("gpu-planted", host_case="gpu-no-driver", driver="planted", script=TWO_GPUS),
        Case("gpu-queries", driver="system", script=TWO_GPUS),
        Case("gpu-name-retries", driver="system", script=TWO_GPUS + ";namefail=9"),
        Case("gpu-name-fails", driver="system", script=TWO_GPUS + ";namefail=10"),
        Case("gpu-enumeration-fails", driver="system", script=TWO_GPUS + ";enumfail=1"),
        Case("gpu-initialise-fails", driver="system", script=TWO_GPUS + ";init=-6"),
        Case("gpu-missing-operation", driver="system", script=TWO_GPUS + ";missing=C7026A87"),
        Case("reload", driver="system", script=TWO_GPUS),
        Case("gamma"),
        Case("scaling-read", host_case="scaling", argument="read"),
        Case("scaling-set-current", host_case="scaling", argument="100",
             stdout=set_request(100)),
        Case("scaling-set-other", host_case="scaling", argument="150",
             stdout=set_request(150)),
        Case("scaling-before-grab", host_case="scaling", argument="before-grab",
             stdout=b"setting dpi scale to 100: GPU=0.0,Desktop_Index_In_GPU=0,Monitor=N/A\r\r\n"),
        Case("ramp-temperatures"),
    ] + stream_cases()


IDENTITY = [i * 257 for i in range(256)]


def curve(exponent, top=65535):
    return [int(top * (i / 255) ** exponent) for i in range(256)]


# Not the identity, so that a captured ramp is seen to come from the server.
SERVER_RAMP = (curve(1.3), curve(1.0, top=60000), curve(0.8))


class DisplayCase(Case):
    """A case on the X display. The suite puts `start` on the server first,
    so that no case depends on the one before. With `changes` (True or False)
    the host reports the ramp it captured and the one it left shown, which
    must be the server's before and after the run, and the server's ramp must
    have changed or not."""

    def __init__(self, name, start, changes=None, **options):
        super().__init__(name, **options)
        self.start = start
        self.changes = changes


def display_cases():
    return [
        DisplayCase("gamma-on-display", host_case="gamma", start=SERVER_RAMP),
        DisplayCase("gamma-display-neutral", host_case="gamma-display", argument="1,1,1,1",
                    start=(IDENTITY,) * 3, changes=False),
        DisplayCase("gamma-display-adjusted", host_case="gamma-display",
                    argument="2.2,1.8,1.4,0.8", start=SERVER_RAMP, changes=True),
    ]


def reported_ramp(checks, label):
    found = re.search(rf"^{label}:((?: \d+){{768}})$", checks, re.M)
    if not found:
        return None
    entries = [int(entry) for entry in found.group(1).split()]
    return tuple(entries[channel * 256:(channel + 1) * 256] for channel in range(3))


def server_problems(case, checks, before, after):
    """What the server's own ramp says against the host's report."""
    if case.changes is None:
        return []
    problems = []
    if reported_ramp(checks, "captured ramp") != before:
        problems.append("the captured ramp is not the server's")
    if reported_ramp(checks, "shown ramp") != after:
        problems.append("the server does not keep the ramp shown after the host exited")
    if (after != before) != case.changes:
        problems.append("the server's ramp " + ("did not change" if case.changes else "changed"))
    return problems


def report(case, problems, checks):
    if problems:
        print(f"FAIL {case.name}: {'; '.join(problems)}")
        print(re.sub(r"^", "    ", checks.rstrip(), flags=re.M))
    else:
        print(f"ok   {case.name}")
    return not problems


def run_on_display(cases, args):
    """Runs the display cases on an X server of their own; returns the number passed."""
    passed = 0
    with XorgDisplay(args.work_dir) as display, \
            WinePrefix(display=display.display) as prefix:
        work = os.path.join(prefix.root, "cases")
        for case in cases:
            display.set_ramp(*case.start)
            before = display.read_ramp()
            problems, checks = run_case(prefix, case, args.host, args.library,
                                        args.fake_driver, work)
            problems += server_problems(case, checks, before, display.read_ramp())
            passed += report(case, problems, checks)
    return passed


def run_case(prefix, case, host, library, fake_driver, work):
    installed = os.path.join(prefix.system32, "nvapi64.dll")
    if case.driver == "system":
        shutil.copy(fake_driver, installed)
    elif os.path.exists(installed):
        os.remove(installed)

    # The host, the library and (when planted) the stand-in side by side in a
    # folder of their own, which is also the current directory.
    folder = os.path.join(work, case.name)
    os.makedirs(folder, exist_ok=True)
    shutil.copy(host, folder)
    shutil.copy(library, folder)
    if case.driver == "planted":
        shutil.copy(fake_driver, os.path.join(folder, "nvapi64.dll"))

    prefix.env["ZENTOR_FAKE_NVAPI"] = case.script
    code, out, err = prefix.run(
        windows_path(os.path.join(folder, os.path.basename(host))),
        [windows_path(os.path.join(folder, os.path.basename(library))),
         case.host_case] + ([case.argument] if case.argument else []),
        cwd=folder, pipe=case.through == "pipe")

    problems = []
    if code != 0:
        problems.append(f"exit code {code}")
    checks = err.decode(errors="replace").replace("\r\n", "\n")
    if "stdout: " in checks and f"stdout: {case.through}\n" not in checks:
        problems.append(f"the host's stdout is not a {case.through}")
    expected = case.stdout if isinstance(case.stdout, bytes) else case.stdout(checks)
    if out != expected:
        problems.append(f"stdout {out!r}, expected {expected!r}")
    if "ok:" not in checks:
        problems.append("the host reported no check")
    return problems, checks


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--fake-driver", required=True)
    parser.add_argument("--def", dest="def_file", required=True)
    parser.add_argument("--work-dir")
    parser.add_argument("--case", action="append", help="run only these cases")
    args = parser.parse_args()
    if find_wine() is None:
        return skip("Wine is not installed")

    cases = [c for c in all_cases(args.def_file) if not args.case or c.name in args.case]
    passed = failed = 0
    with WinePrefix() as prefix:
        work = os.path.join(prefix.root, "cases")
        for case in cases:
            problems, checks = run_case(prefix, case, args.host, args.library,
                                        args.fake_driver, work)
            if report(case, problems, checks):
                passed += 1
            else:
                failed += 1

    on_display = [c for c in display_cases() if not args.case or c.name in args.case]
    if on_display:
        try:
            display_passed = run_on_display(on_display, args)
        except RuntimeError as error:
            display_passed = 0
            print(f"FAIL the cases on an X display: {error}")
        passed += display_passed
        failed += len(on_display) - display_passed
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
