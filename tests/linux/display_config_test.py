#!/usr/bin/env python3
"""The Linux library's scaling family against GNOME's display configuration,
loaded as a host loads it: python3-dbusmock serving exact states, and
Debian's mutter itself, on the dummy X server (X11: one whole-number scale
for all monitors) and nested on it (logical layout, fractional scales).

Usage: display_config_test.py --library LIB --mark-panel PROGRAM --no-sd-bus FOLDER
                              --zentor PROGRAM --python-binding FOLDER [unittest options]

zentor is run as a user runs it: it loads the library beside it, which
must be LIB.
"""
import argparse
import contextlib
import ctypes
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from session_bus import (DEBIAN_PYTHON, DisplayConfigMock, Mutter, SessionBus,  # noqa: E402
                         SystemBusStandIn, missing_tools)
from loaded_library import LoadedLibrary  # noqa: E402
from xorg_display import dummy_display_for, xorg_available  # noqa: E402

LIBRARY = None
MARK_PANEL = None
NO_SD_BUS = None  # a folder holding a libsystemd.so.0 without sd-bus
ZENTOR = None
PYTHON_BINDING = None  # the binding's source folder
EXPORT_TIMEOUT = 3  # seconds, the backend's bound on one export's waits
PATHS_FAILED = "DpiHelper::GetPathsAndModes() failed"


# ---- states of the stand-in ----

def mode(width, height, scales, preferred=1.0, current=True, refresh=60.0):
    return {"id": f"{width}x{height}@{refresh:.3f}", "width": width, "height": height,
            "refresh": refresh, "preferred_scale": preferred, "scales": scales,
            "current": current}


def monitor(connector, modes, builtin=False, name="Unknown Display"):
    return {"connector": connector, "vendor": "ZEN", "product": f"{connector} panel",
            "serial": f"0x{len(connector):04x}", "builtin": builtin, "name": name,
            "modes": modes}


def logical(x, y, scale, monitors, primary=False):
    return {"x": x, "y": y, "scale": scale, "transform": 0, "primary": primary,
            "monitors": monitors}


def state(monitors, logical_monitors, layout_mode=1, changeable=True, global_scale=False,
          **more):
    properties = {"layout-mode": layout_mode, "legacy-ui-scaling-factor": 1}
    if changeable:
        properties["supports-changing-layout-mode"] = True
    if global_scale:
        properties["global-scale-required"] = True
    return {"serial": 7, "monitors": monitors, "logical": logical_monitors,
            "properties": properties, **more}


FIVE_THIRDS = 1.6666666269302368  # as the service reports 5/3, a 32-bit float
PANEL_SCALES = [1.0, 1.25, 1.5, FIVE_THIRDS, 2.0, 2.5, 3.0]


def panel(scales=PANEL_SCALES, preferred=FIVE_THIRDS, name="Built-in display",
          connector="eDP-1"):
    return monitor(connector, [mode(2560, 1600, scales, preferred),
                               mode(1920, 1200, [1.0, 2.0], current=False)],
                   builtin=True, name=name)


def external(connector="DP-1"):
    return monitor(connector, [mode(1920, 1080, [1.0, 1.25, 1.5, 1.75, 2.0])], name="Dell 24")


def notebook(panel_scale=FIVE_THIRDS, **more):
    """The panel at 0,0 and an external monitor right of it, laid out logically."""
    return state([panel(), external()],
                 [logical(0, 0, panel_scale, ["eDP-1"], primary=True),
                  logical(round(2560 / panel_scale), 0, 1.0, ["DP-1"])], **more)


def x11_like(**more):
    """What mutter on X11 says: physical layout, one scale for all, 1 and 2 only."""
    return state([panel(scales=[1.0, 2.0], preferred=1.0), external()],
                 [logical(0, 0, 1.0, ["eDP-1"], primary=True), logical(2560, 0, 1.0, ["DP-1"])],
                 layout_mode=2, changeable=False, global_scale=True, **more)


PERSISTENT, TEMPORARY = 2, 1  # ApplyMonitorsConfig's methods


def apply_arguments(serial, placed, properties, method=PERSISTENT):
    """ApplyMonitorsConfig's arguments as the mock records them, from
    (x, y, scale, primary, connector, mode id) per logical monitor."""
    return [serial, method, [[x, y, scale, 0, int(primary), [[connector, mode_id, {}]]]
                        for x, y, scale, primary, connector, mode_id in placed], properties]


# ---- the library, as a host has it ----

class Library(LoadedLibrary):
    """The Linux library, loaded afresh (its state at zero) and unloaded again."""

    def __init__(self):
        super().__init__(LIBRARY)
        self.handle.grabMainScreen.restype = ctypes.c_int32
        self.handle.getMainScreenScaling.restype = ctypes.c_int32
        self.handle.setMainScreenScaling.restype = ctypes.c_bool
        self.handle.setMainScreenScaling.argtypes = [ctypes.c_uint32]

    def printed(self, name, *arguments):
        """(the export's result, what the library wrote to descriptor 1)."""
        sys.stdout.flush()
        with tempfile.TemporaryFile() as capture:
            saved = os.dup(1)
            os.dup2(capture.fileno(), 1)
            try:
                result = getattr(self.handle, name)(*arguments)
            finally:
                os.dup2(saved, 1)
                os.close(saved)
            capture.seek(0)
            return result, capture.read().decode("utf-8")

    def grab(self):
        return self.printed("grabMainScreen")

    def get(self):
        return self.handle.getMainScreenScaling()

    def set(self, percent):
        return self.handle.setMainScreenScaling(percent)


def display_line(name, source):
    """The set's diagnostic text: the request and the display, any adapter id."""
    return f",Desktop_Index_In_GPU={source},Monitor={name}(internal display)\r\n"


class BusTest(unittest.TestCase):
    """Each test on a session bus of its own, with the library loaded afresh."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.bus = self.enterContext(SessionBus(self.folder.name))
        self.saved_environment = dict(os.environ)
        self.addCleanup(self.restore_environment)
        os.environ.update(self.bus.environment())

    def restore_environment(self):
        os.environ.clear()
        os.environ.update(self.saved_environment)

    def library(self):
        library = Library()
        self.addCleanup(library.close)
        return library

    def mock(self, served):
        return self.enterContext(DisplayConfigMock(self.bus, served))

    def assertSetAcceptedAndPrinted(self, library, percent, name, source):
        """The set is accepted, and its text names the request and the display."""
        accepted, printed = library.printed("setMainScreenScaling", percent)
        self.assertTrue(accepted)
        self.assertTrue(printed.startswith(f"setting dpi scale to {percent}: GPU="), printed)
        self.assertTrue(printed.endswith(display_line(name, source)), printed)


class StandInTest(BusTest):
    def test_the_built_in_panel_is_found_in_either_order(self):
        for reverse in (False, True):
            with self.subTest(external_first=reverse):
                served = notebook()
                if reverse:
                    served["monitors"].reverse()
                    served["logical"].reverse()
                with DisplayConfigMock(self.bus, served), Library() as library:
                    self.assertEqual(library.grab(), (175, ""))
                    self.assertEqual(library.get(), 175)

    def test_grab_finds_nothing_without_a_built_in_monitor(self):
        self.mock(state([external("DP-1"), external("HDMI-A-1")],
                        [logical(0, 0, 1.0, ["DP-1"], primary=True),
                         logical(1920, 0, 1.0, ["HDMI-A-1"])]))
        self.assertEqual(self.library().grab(), (-1, ""))

    def test_of_two_built_in_monitors_the_later_is_the_main_display(self):
        served = state([panel(name="First panel", connector="eDP-1"),
                        panel(name="Second panel", connector="eDP-2")],
                       [logical(0, 0, 1.0, ["eDP-1"], primary=True),
                        logical(2560, 0, 2.0, ["eDP-2"])])
        mock = self.mock(served)
        library = self.library()
        self.assertEqual(library.grab(), (200, ""))
        self.assertSetAcceptedAndPrinted(library, 150, "Second panel", 1)
        self.assertEqual(mock.calls("ApplyMonitorsConfig")[0][2][1][2], 1.5)

    def test_scales_stand_for_the_nearest_table_entry(self):
        # (preferred, supported, in force) -> grab, then (asked, scale applied or None)
        cases = [
            ("whole numbers only", 1.0, [1.0, 2.0], 1.0, 100, [(150, None), (200, 2.0)]),
            ("five thirds recommended", FIVE_THIRDS, PANEL_SCALES, FIVE_THIRDS, 175,
             [(150, 1.5), (100, 1.0), (300, 3.0)]),
            ("fractions beside the table", 1.0,
             [1.0, 1.7391303777694702, 2.307692289352417, 2.7586207389831543],
             2.307692289352417, 225, [(175, 1.7391303777694702), (250, 2.307692289352417)]),
            ("in force above every supported one", 1.0, [1.0, 1.25, 2.7586207389831543],
             2.7586207389831543, 125, [(100, 1.0)]),
        ]
        for name, preferred, scales, scale, grabbed, sets in cases:
            for asked, applied in sets:
                with self.subTest(name, asked=asked):
                    served = state([panel(scales=scales, preferred=preferred)],
                                   [logical(0, 0, scale, ["eDP-1"], primary=True)])
                    with DisplayConfigMock(self.bus, served) as mock, Library() as library:
                        self.assertEqual(library.grab(), (grabbed, ""))
                        self.assertEqual(library.set(asked), applied is not None)
                        applies = mock.calls("ApplyMonitorsConfig")
                        if applied is None:
                            self.assertEqual(applies, [])
                            self.assertEqual(library.get(), grabbed)
                        else:
                            self.assertEqual([a[2][0][2] for a in applies], [applied])

    def test_a_set_in_the_logical_layout_keeps_the_layout_adjacent(self):
        # A monitor left of the panel, one right of it and one below it.
        served = state(
            [external("HDMI-A-1"), panel(), external("DP-1"), external("DP-2")],
            [logical(0, 0, 1.0, ["HDMI-A-1"]),
             logical(1920, 0, FIVE_THIRDS, ["eDP-1"], primary=True),
             logical(1920 + 1536, 0, 1.0, ["DP-1"]),
             logical(1920, 960, 1.0, ["DP-2"])])
        mock = self.mock(served)
        library = self.library()
        self.assertEqual(library.grab(), (175, ""))
        self.assertTrue(library.set(200))
        other = "1920x1080@60.000"
        self.assertEqual(mock.calls("ApplyMonitorsConfig"), [apply_arguments(7, [
            (0, 0, 1.0, False, "HDMI-A-1", other),
            (1920, 0, 2.0, True, "eDP-1", "2560x1600@60.000"),
            (1920 + 1280, 0, 1.0, False, "DP-1", other),
            (1920, 800, 1.0, False, "DP-2", other),
        ], {"layout-mode": 1})])
        self.assertEqual(library.get(), 200)

    def test_a_panel_turned_a_quarter_is_as_wide_as_it_is_high(self):
        turned = logical(0, 0, FIVE_THIRDS, ["eDP-1"], primary=True)
        turned["transform"] = 1  # 90 degrees: 1600 wide, 2560 high
        mock = self.mock(state([panel(), external()],
                               [turned, logical(960, 0, 1.0, ["DP-1"])]))
        library = self.library()
        library.grab()
        self.assertTrue(library.set(200))
        placed = mock.calls("ApplyMonitorsConfig")[0][2]
        self.assertEqual([(l[0], l[1], l[2], l[3]) for l in placed],
                         [(0, 0, 2.0, 1), (800, 0, 1.0, 0)])

    def test_where_one_scale_is_required_every_monitor_gets_it(self):
        mock = self.mock(x11_like())
        library = self.library()
        self.assertEqual(library.grab(), (100, ""))
        self.assertTrue(library.set(200))
        # Physical layout: the places stay; the layout mode can't be changed, so
        # it is not named.
        self.assertEqual(mock.calls("ApplyMonitorsConfig"), [apply_arguments(7, [
            (0, 0, 2.0, True, "eDP-1", "2560x1600@60.000"),
            (2560, 0, 2.0, False, "DP-1", "1920x1080@60.000"),
        ], {})])

    def test_where_the_shell_would_ask_to_keep_it_the_set_is_for_the_session(self):
        # GNOME Shell owns org.gnome.Shell on the compositor's own connection.
        placed = [(0, 0, 2.0, True, "eDP-1", "2560x1600@60.000"),
                  (1280, 0, 1.0, False, "DP-1", "1920x1080@60.000")]
        for name, served, other_shell, method in (
                ("bare mutter", notebook(), False, PERSISTENT),
                ("GNOME Shell", notebook(shell=True), False, TEMPORARY),
                ("a shell name of another program's", notebook(), True, PERSISTENT)):
            with self.subTest(name), DisplayConfigMock(self.bus, served) as mock, \
                    self.other_program_named("org.gnome.Shell", other_shell), Library() as library:
                library.grab()
                self.assertTrue(library.set(200))
                self.assertEqual(mock.calls("ApplyMonitorsConfig"),
                                 [apply_arguments(7, placed, {"layout-mode": 1}, method)])

    @contextlib.contextmanager
    def other_program_named(self, name, wanted):
        """A program of its own owning `name` on the bus, while `wanted`."""
        if not wanted:
            yield
            return
        script = ("import dbus, sys, time\n"
                  f"bus = dbus.bus.BusConnection({self.bus.address!r})\n"
                  f"bus.request_name({name!r})\n"
                  "print('held', flush=True)\n"
                  "time.sleep(600)\n")
        holder = subprocess.Popen([DEBIAN_PYTHON, "-c", script], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline(), "held\n")
            yield
        finally:
            holder.terminate()
            holder.wait()
            holder.stdout.close()

    def test_a_refused_apply_is_a_refused_set(self):
        mock = self.mock(notebook(apply_error=["org.freedesktop.DBus.Error.InvalidArgs",
                                               "Logical monitors not adjacent"]))
        library = self.library()
        self.assertEqual(library.grab(), (175, ""))
        self.assertFalse(library.set(200))
        self.assertEqual(len(mock.calls("ApplyMonitorsConfig")), 1)
        self.assertEqual(library.get(), 175)
        self.assertEqual(self.bus.current_state()["logical"][0]["scale"], FIVE_THIRDS)

    def test_a_stale_serial_is_tried_again_once_with_a_fresh_state(self):
        for stale, accepted in ((1, True), (-1, False)):
            with self.subTest(stale=stale), \
                    DisplayConfigMock(self.bus, notebook(stale=stale)) as mock, Library() as library:
                library.grab()
                self.assertEqual(library.set(200), accepted)
                serials = [arguments[0] for arguments in mock.calls("ApplyMonitorsConfig")]
                self.assertEqual(serials, [7, 8])
                self.assertEqual(library.get(), 200 if accepted else 175)

    def test_each_export_reads_the_state_once(self):
        # (export, argument, GetCurrentState calls, ApplyMonitorsConfig calls)
        cases = [("grabMainScreen", (), 1, 0),
                 ("getMainScreenScaling", (), 1, 0),
                 ("setMainScreenScaling", (175,), 1, 0),  # in force already
                 ("setMainScreenScaling", (200,), 1, 1)]
        mock = self.mock(notebook())
        library = self.library()
        library.grab()
        for name, arguments, reads, applies in cases:
            with self.subTest(name, arguments=arguments):
                self.bus.gdbus("org.freedesktop.DBus.Mock.ClearCalls")
                library.printed(name, *arguments)
                self.assertEqual((len(mock.calls("GetCurrentState")),
                                  len(mock.calls("ApplyMonitorsConfig"))), (reads, applies))

    def test_monitors_changing_between_exports(self):
        # Each export answers from the one state it read: the sizes and the
        # paths of a grab always agree; the next export sees the change.
        one = state([panel()], [logical(0, 0, 1.0, ["eDP-1"], primary=True)])
        two = notebook(panel_scale=2.0)
        for name, before, after, grabbed in (("more", one, two, (100, 200)),
                                             ("fewer", two, one, (200, 100))):
            with self.subTest(name):
                served = dict(before, later={"after": 1, "monitors": after["monitors"],
                                             "logical": after["logical"]})
                with DisplayConfigMock(self.bus, served), Library() as library:
                    self.assertEqual((library.grab(), library.grab()),
                                     ((grabbed[0], ""), (grabbed[1], "")))

    def test_an_identity_from_other_monitors_is_refused(self):
        before = notebook()
        after = state([panel(), external("HDMI-A-1")],
                      [logical(0, 0, 2.0, ["eDP-1"], primary=True),
                       logical(1280, 0, 1.0, ["HDMI-A-1"])])
        # The grab's one reading is the only one before the change.
        self.mock(dict(before, later={"after": 1, "monitors": after["monitors"],
                                      "logical": after["logical"]}))
        library = self.library()
        self.assertEqual(library.grab(), (175, ""))
        self.assertEqual(library.get(), 100)  # the platform's refusal, not the 200 now in force
        self.assertEqual(library.grab(), (200, ""))

    def test_the_monitor_name_is_cut_to_its_field_whole(self):
        smile = "\U0001F642"  # two UTF-16 units
        cases = [("a" * 61 + smile + "bc", "a" * 61 + smile),
                 ("a" * 62 + smile, "a" * 62),
                 ("Écran intégré", "Écran intégré"),
                 # Control characters can't steer the terminal or break the line.
                 ("Panel\x1b]0;owned\x07\r\nX\x85", "Panel\ufffd]0;owned\ufffd\ufffd\ufffdX\ufffd")]
        for name, shown in cases:
            with self.subTest(name=name), DisplayConfigMock(self.bus, state(
                    [panel(name=name)], [logical(0, 0, 1.0, ["eDP-1"], primary=True)])), \
                    Library() as library:
                library.grab()
                _, printed = library.printed("setMainScreenScaling", 100)
                self.assertTrue(printed.endswith(display_line(shown, 0)), printed)

    def test_a_service_that_never_answers_is_given_up_on_once_per_export(self):
        mock = self.mock(notebook())
        library = self.library()
        self.assertEqual(library.grab(), (175, ""))
        mock.pause()
        try:
            for name, call, expected in (("grab", library.grab, (-1, PATHS_FAILED)),
                                         ("set", lambda: library.set(200), False),
                                         ("get", library.get, 100)):
                with self.subTest(name):
                    started = time.monotonic()
                    self.assertEqual(call(), expected)
                    self.assertLess(time.monotonic() - started, 1.5 * EXPORT_TIMEOUT)
        finally:
            mock.resume()
        self.assertEqual(mock.calls("ApplyMonitorsConfig"), [])

    def test_zentor_says_when_a_set_cant_be_read_back(self):
        self.mock(notebook(gone_after_apply=True))
        done = subprocess.run([ZENTOR, "--json", "scaling", "set", "200"], capture_output=True,
                              text=True, timeout=60,
                              env=dict(os.environ, XDG_STATE_HOME=self.folder.name))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("zentor: the built-in display took 200 %, and its scaling can't be read "
                      "back: what it shows now is not known\n", done.stderr)
        self.assertEqual(json.loads(done.stdout)["percent"], None)

    def test_an_unload_lets_go_of_the_bus(self):
        self.mock(notebook())

        def cycle():
            with Library() as library:
                self.assertEqual(library.grab(), (175, ""))
        cycle()  # what stays loaded for good (libsystemd's own) is loaded now
        descriptors = len(os.listdir("/proc/self/fd"))
        for _ in range(20):
            cycle()
        self.assertEqual(len(os.listdir("/proc/self/fd")), descriptors)

    def test_the_bus_takes_no_standard_descriptor(self):
        # A host that closed its standard output: the bus socket must not
        # become descriptor 1, where the library's own text goes.
        self.mock(notebook())
        script = ("import ctypes, os, sys\n"
                  "os.close(1)\n"
                  f"library = ctypes.CDLL({LIBRARY!r})\n"
                  "found = library.grabMainScreen()\n"
                  "try:\n"
                  "    os.fstat(1)\n"
                  "    taken = True\n"
                  "except OSError:\n"
                  "    taken = False\n"
                  "sys.stderr.write(f'{found} {taken}')\n")
        done = subprocess.run([sys.executable, "-c", script], env=dict(os.environ),
                              capture_output=True, text=True, timeout=30)
        self.assertEqual((done.returncode, done.stderr), (0, "175 False"))

    def test_eight_threads_at_once_take_turns(self):
        # A host that breaks the one-thread rule waits; ctypes lets go of
        # Python's lock for each call, so the calls do overlap.
        self.mock(notebook())
        library = self.library()
        results = []

        def grab_and_read():
            for _ in range(25):
                results.append((library.handle.grabMainScreen(), library.get()))
        threads = [threading.Thread(target=grab_and_read) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(results, [(175, 175)] * 200)

    def test_without_the_service_or_its_bus_nothing_is_found(self):
        # (Without any session bus: tests/linux/scaling_test.cpp.)
        for name, address in (("no service", self.bus.address),
                              ("no bus there", "unix:path=/nonexistent")):
            with self.subTest(name):
                os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
                with Library() as library:
                    self.assertEqual(library.grab(), (-1, PATHS_FAILED))
                    self.assertEqual(library.get(), 100)
                    self.assertFalse(library.set(200))

    def test_without_sd_bus_nothing_is_found(self):
        self.mock(notebook())
        script = ("import ctypes, sys\n"
                  f"library = ctypes.CDLL({LIBRARY!r})\n"
                  "sys.stdout.write(f'{library.grabMainScreen()} {library.getMainScreenScaling()}')\n")
        environment = dict(os.environ, LD_LIBRARY_PATH=NO_SD_BUS)
        done = subprocess.run([sys.executable, "-c", script], env=environment,
                              capture_output=True, text=True, timeout=30)
        self.assertEqual((done.returncode, done.stdout), (0, f"{PATHS_FAILED}-1 100"),
                         done.stderr)


def resident_bytes():
    with open("/proc/self/statm", encoding="ascii") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


# Sends `count` signals of `size` bytes to every connection of process `pid`
# on the bus at `address`, each addressed to it alone.
FLOOD = """
import dbus, dbus.lowlevel, sys
address, pid, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
bus = dbus.bus.BusConnection(address)
daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
names = [n for n in daemon.ListNames(dbus_interface="org.freedesktop.DBus")
         if n.startswith(":") and n != bus.get_unique_name() and
         daemon.GetConnectionUnixProcessID(n, dbus_interface="org.freedesktop.DBus") == pid]
assert names, "the host has no connection"
for name in names:
    for _ in range(count):
        signal = dbus.lowlevel.SignalMessage("/", "org.example.Noise", "Noise")
        signal.set_destination(name)
        signal.append("x" * size)
        bus.send_message(signal)
bus.flush()
daemon.GetId(dbus_interface="org.freedesktop.DBus")  # all sent before this answers
"""


class HostileServiceTest(BusTest):
    """Services and buses that misbehave: the exports still answer within
    their bound, with the family's failure where nothing sound came."""

    def test_replies_that_are_not_what_the_interface_promises_are_refused(self):
        good = notebook()
        cases = [
            ("another signature", {"signature": "u", "value": [7]}),
            ("cut short", {"signature": "ua((ssss)a(siiddada{sv})a{sv})", "value": [7, []]}),
            ("a mode without its scales",
             {"signature": "ua((ssss)a(siiddd)a{sv})a(iiduba(ssss)a{sv})a{sv}",
              "value": [7, [[["eDP-1", "a", "b", "c"], [["m", 1, 1, 60.0, 1.0]],
                             {"is-builtin": True}]],
                        [[0, 0, 1.0, 0, True, [["eDP-1", "a", "b", "c"]], {}]], {}]}),
        ]
        for name, reply in cases:
            with self.subTest(name), DisplayConfigMock(self.bus, dict(good, reply=reply)), \
                    Library() as library:
                self.assertEqual(library.grab(), (-1, PATHS_FAILED))
                self.assertEqual(library.get(), 100)
                self.assertFalse(library.set(200))

    def test_more_monitors_than_any_desktop_has_are_refused(self):
        for externals, grabbed in ((63, (175, "")), (64, (-1, PATHS_FAILED))):
            with self.subTest(monitors=externals + 1):
                connectors = [f"DP-{i}" for i in range(externals)]
                served = state([panel()] + [external(c) for c in connectors],
                               [logical(0, 0, FIVE_THIRDS, ["eDP-1"], primary=True)] +
                               [logical(1536 + 1920 * i, 0, 1.0, [c])
                                for i, c in enumerate(connectors)])
                with DisplayConfigMock(self.bus, served), Library() as library:
                    self.assertEqual(library.grab(), grabbed)

    def test_late_answers_cost_one_bound_per_export(self):
        self.mock(notebook(delay=0.6 * EXPORT_TIMEOUT))
        library = self.library()
        started = time.monotonic()
        self.assertEqual(library.grab(), (175, ""))
        self.assertEqual(library.get(), 175)
        # Two reads and two exports: within two bounds, where six reads a
        # grab would take much longer.
        self.assertLess(time.monotonic() - started, 2 * EXPORT_TIMEOUT)
        # The read leaves no time for the apply, which is given up on.
        started = time.monotonic()
        self.assertFalse(library.set(200))
        self.assertLess(time.monotonic() - started, 1.5 * EXPORT_TIMEOUT)

    def test_a_bus_socket_that_never_answers_costs_one_bound(self):
        listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listening.close)
        path = os.path.join(self.folder.name, "silent")
        listening.bind(path)
        listening.listen(8)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={path}"
        library = self.library()
        for name, call, expected in (("grab", library.grab, (-1, PATHS_FAILED)),
                                     ("set", lambda: library.set(200), False)):
            with self.subTest(name):
                started = time.monotonic()
                self.assertEqual(call(), expected)
                self.assertLess(time.monotonic() - started, 1.5 * EXPORT_TIMEOUT)

    def test_an_interrupted_wait_goes_on(self):
        # A host's timer whose handler doesn't restart system calls (Python
        # installs its handlers without SA_RESTART).
        self.mock(notebook())
        library = self.library()
        ticks = []
        previous = signal.signal(signal.SIGALRM, lambda *_: ticks.append(1))
        self.addCleanup(signal.signal, signal.SIGALRM, previous)
        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
        try:
            grabbed = [library.grab() for _ in range(200)]
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
        self.assertGreater(len(ticks), 0)
        self.assertEqual(grabbed, [(175, "")] * 200)

    def test_messages_nobody_awaits_are_let_go(self):
        self.mock(notebook())
        library = self.library()
        self.assertEqual(library.grab(), (175, ""))
        before = resident_bytes()
        for _ in range(2):
            subprocess.run([DEBIAN_PYTHON, "-c", FLOOD, self.bus.address, str(os.getpid()),
                            "20000", "4096"], check=True, timeout=120)
            self.assertEqual(library.grab(), (175, ""))
        # 160 MB of signals came; what they leave behind is far less than one
        # batch of them.
        self.assertLess(resident_bytes() - before, 16 << 20)

    def test_the_first_call_after_the_bus_restarts_finds_the_service_again(self):
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.bus.socket}"
        served = notebook()
        with DisplayConfigMock(self.bus, served):
            library = self.library()
            self.assertEqual(library.grab(), (175, ""))
        self.bus.restart()
        mock = self.mock(served)
        self.assertEqual(library.grab(), (175, ""))
        self.assertTrue(library.set(200))
        self.assertEqual(len(mock.calls("ApplyMonitorsConfig")), 1)


class DummyXTest(BusTest):
    """A compositor on a dummy X server of the test's own."""

    def setUp(self):
        super().setUp()
        self.x = dummy_display_for(self, os.environ)

    def scales(self):
        return [l["scale"] for l in self.bus.current_state()["logical"]]

    def zentor(self, *arguments):
        """zentor as a user runs it, over the library it loads by default."""
        done = subprocess.run([ZENTOR, *arguments], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, XDG_STATE_HOME=self.folder.name))
        return done.returncode, done.stdout, done.stderr


class MutterTest(DummyXTest):
    """Debian's mutter, bare."""

    def test_x11_one_whole_number_scale_for_all_monitors(self):
        subprocess.run([MARK_PANEL, "DUMMY0"], check=True)
        subprocess.run(["xrandr", "--addmode", "DUMMY1", "1920x1080"], check=True)
        subprocess.run(["xrandr", "--output", "DUMMY1", "--mode", "1920x1080",
                        "--right-of", "DUMMY0"], check=True)
        self.enterContext(Mutter(self.bus, self.x.display))
        library = self.library()
        self.assertEqual(library.grab(), (100, ""))

        self.assertSetAcceptedAndPrinted(library, 200, "Built-in display", 0)
        self.assertEqual(self.scales(), [2.0, 2.0])
        self.assertEqual(library.get(), 200)

        self.assertFalse(library.set(150))
        self.assertEqual(self.scales(), [2.0, 2.0])
        self.assertEqual(library.get(), 200)

        # zentor, over the same desktop.
        self.assertEqual(self.zentor("scaling"), (0, "built-in display scaling: 200 %\n", ""))
        status, output, errors = self.zentor("scaling", "set", "100")
        self.assertEqual(status, 0, errors)
        self.assertEqual(output, "built-in display scaling set to 100 %\n")
        self.assertEqual(self.scales(), [1.0, 1.0])
        # What was asked and what the display took, in one statement.
        status, output, errors = self.zentor("scaling", "set", "250")
        self.assertEqual(status, 0, errors)
        self.assertEqual(output, "built-in display scaling set to 200 %, the display's "
                                 "maximum (250 % was asked)\n")
        self.assertEqual(self.zentor("scaling", "set", "100")[0], 0)
        status, output, errors = self.zentor("scaling", "set", "150")
        # The library's line on stderr, apart from zentor's.
        self.assertEqual((status, output), (1, ""))
        self.assertRegex(errors, "^ZentorOptimizer: setting dpi scale to 150: GPU=[^\n]*\n"
                                 "zentor: the built-in display refused 150 %; it stays at 100 %\n$")
        self.assertEqual(self.scales(), [1.0, 1.0])

    def test_nested_logical_layout_with_fractional_scales(self):
        self.enterContext(Mutter(self.bus, self.x.display, ["1920x1080", "2560x1440"]))
        # Both dummy monitors are built in; the later one (LVDS2) is the main
        # display. Put it first, left of LVDS1, so that its size moves LVDS1.
        serial = self.bus.current_state()["serial"]
        mode_id = "1920x1080@60.000"
        self.bus.gdbus(
            "org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig", str(serial), "1",
            f"[(0, 0, 1.0, 0, true, [('LVDS2', '{mode_id}', @a{{sv}} {{}})]),"
            f" (1920, 0, 1.0, 0, false, [('LVDS1', '{mode_id}', @a{{sv}} {{}})])]",
            "{'layout-mode': <uint32 1>}")
        library = self.library()
        self.assertEqual(library.grab(), (100, ""))
        for percent, scale, x in ((150, 1.5, 1280), (175, 1.7391303777694702, 1104)):
            with self.subTest(percent=percent):
                self.assertTrue(library.set(percent))
                self.assertEqual(
                    [(l["monitors"], l["x"], l["scale"])
                     for l in self.bus.current_state()["logical"]],
                    [(["LVDS2"], 0, scale), (["LVDS1"], x, 1.0)])
                self.assertEqual(library.get(), percent)

        # The Python binding's README example, as a user would run it.
        example = next(text for text in readme_examples() if "scaling.grab()" in text)
        done = subprocess.run(
            [DEBIAN_PYTHON, "-c", example], capture_output=True, text=True, timeout=60,
            env=dict(os.environ, PYTHONPATH=PYTHON_BINDING, ZENTOR_OPTIMIZER_LIBRARY=LIBRARY))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("built-in display at 175 %\n", done.stdout)
        self.assertIn("now 150 %\n", done.stdout)
        self.assertEqual(self.scales(), [1.5, 1.0])


class GnomeShellTest(DummyXTest):
    """GNOME Shell, as nearly every GNOME user runs it, on the dummy X server
    and nested on it. It asks to keep every persistent configuration and
    undoes one left unanswered about 20 s later: a set must still hold,
    read apart from the library, after 25 s."""
    HELD = 25  # seconds

    def shell(self, nested_modes=None):
        system_bus = self.enterContext(SystemBusStandIn(self.bus))
        return self.enterContext(Mutter(self.bus, self.x.display, nested_modes,
                                        program="gnome-shell", system_bus=system_bus))

    def assertHolds(self, scale):
        self.assertEqual(self.scales()[0], scale)
        time.sleep(self.HELD)
        self.assertEqual(self.scales()[0], scale)

    def test_x11_a_set_holds(self):
        subprocess.run([MARK_PANEL, "DUMMY0"], check=True)
        self.shell()
        library = self.library()
        self.assertEqual(library.grab(), (100, ""))
        self.assertSetAcceptedAndPrinted(library, 200, "Built-in display", 0)
        self.assertHolds(2.0)
        self.assertEqual(library.get(), 200)

    def test_nested_wayland_a_set_by_zentor_holds(self):
        self.shell(["1920x1080"])
        status, output, errors = self.zentor("scaling", "set", "150")
        self.assertEqual(status, 0, errors)
        self.assertTrue(output.endswith("built-in display scaling set to 150 %\n"), output)
        self.assertHolds(1.5)
        self.assertEqual(self.zentor("scaling"), (0, "built-in display scaling: 150 %\n", ""))


def readme_examples():
    readme = os.path.join(PYTHON_BINDING, os.pardir, "README.md")
    with open(readme, encoding="utf-8") as file:
        return re.findall(r"```python\n(.*?)```", file.read(), flags=re.S)


def main():
    global LIBRARY, MARK_PANEL, NO_SD_BUS, ZENTOR, PYTHON_BINDING
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--mark-panel", required=True)
    parser.add_argument("--no-sd-bus", required=True)
    parser.add_argument("--zentor", required=True)
    parser.add_argument("--python-binding", required=True)
    options, rest = parser.parse_known_args()
    LIBRARY, MARK_PANEL, NO_SD_BUS = options.library, options.mark_panel, options.no_sd_bus
    ZENTOR, PYTHON_BINDING = options.zentor, options.python_binding

    missing = missing_tools()
    if not xorg_available():
        missing.append("xserver-xorg-video-dummy")
    if missing:
        message = f"not installed: {', '.join(missing)} (scripts/install-deps.sh installs them)"
        if os.environ.get("CI") == "true":
            print(message, file=sys.stderr)
            return 1
        print(f"skipped: {message}")
        return 77
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
