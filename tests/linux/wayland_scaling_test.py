#!/usr/bin/env python3
"""The Linux library's scaling family against the Wayland compositors that
aren't GNOME, loaded as a host loads it: KDE's KWin (kwin_wayland --virtual)
and sway (wlroots' headless backend), each with two outputs side by side,
the built-in display named with ZENTOR_BUILTIN_OUTPUT. What a set did is
read back apart from the library: wayland-info's xdg_output for KWin,
sway's own IPC (swaymsg) for sway.

Usage: wayland_scaling_test.py --library LIB --zentor PROGRAM --no-wayland FOLDER
                               [unittest options]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "support"))
sys.path.insert(0, HERE)
import display_config_test as gnome  # noqa: E402
from compositors import KWin, Sway, missing_tools  # noqa: E402
from session_bus import DisplayConfigMock, SessionBus, run_desktop_tests  # noqa: E402

ZENTOR = None
NO_WAYLAND = None  # a folder holding a libwayland-client.so.0 without its functions
ROUND_TRIP_TIMEOUT = 3  # seconds, the backend's timeout of one round trip
PATHS_FAILED = gnome.PATHS_FAILED

# The panel's logical width and its neighbour's place at each percentage of
# a 1920-pixel-wide output.
WIDTHS = ((125, 1536), (150, 1280), (200, 960), (100, 1920))


class CompositorTest(unittest.TestCase):
    """Each test with a compositor of its own, the library loaded afresh."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.saved_environment = dict(os.environ)
        self.addCleanup(self.restore_environment)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS",
                     "ZENTOR_BUILTIN_OUTPUT"):
            os.environ.pop(name, None)

    def restore_environment(self):
        os.environ.clear()
        os.environ.update(self.saved_environment)

    def use(self, compositor, builtin):
        os.environ.update(compositor.environment())
        os.environ["ZENTOR_BUILTIN_OUTPUT"] = builtin

    def library(self):
        library = gnome.Library()
        self.addCleanup(library.close)
        return library

    def zentor(self, *arguments):
        done = subprocess.run([ZENTOR, *arguments], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, XDG_STATE_HOME=self.folder.name))
        return done.returncode, done.stdout, done.stderr

    def in_child(self, script, **environment):
        """`script` in a Python of its own over the library: its exit status and output."""
        done = in_child(script, **environment)
        return done.returncode, done.stdout, done.stderr

    # What each compositor's test reads back: [(name, x, logical width, scale)].
    def layout(self):
        raise NotImplementedError

    def check_sets_keep_the_layout_adjacent(self, panel, other):
        library = self.library()
        self.assertEqual(library.grab(), (100, ""))
        for percent, width in WIDTHS:
            with self.subTest(percent=percent):
                accepted, printed = library.printed("setMainScreenScaling", percent)
                self.assertTrue(accepted)
                self.assertTrue(printed.startswith(f"setting dpi scale to {percent}: "), printed)
                self.assertIn("(internal display)", printed)
                self.assertEqual(self.layout(), [(panel, 0, width, percent / 100),
                                                 (other, width, 1920, 1.0)])
                self.assertEqual(library.get(), percent)

    def check_the_named_output_is_the_built_in_one(self, left, right):
        # The right one named: the left one stays as it is, and so does the
        # right one's place.
        os.environ["ZENTOR_BUILTIN_OUTPUT"] = right
        with gnome.Library() as library:
            self.assertEqual(library.grab(), (100, ""))
            self.assertTrue(library.set(200))
        self.assertEqual(self.layout(), [(left, 0, 1920, 1.0), (right, 1920, 960, 2.0)])
        # None named, and neither is a panel: no built-in display.
        del os.environ["ZENTOR_BUILTIN_OUTPUT"]
        with gnome.Library() as other:
            self.assertEqual(other.grab(), (-1, ""))
            self.assertFalse(other.set(100))
        self.assertEqual(self.layout()[1], (right, 1920, 960, 2.0))

    def check_zentor_sets_and_reads_back(self, panel, other):
        self.assertEqual(self.zentor("scaling"), (0, "built-in display scaling: 100 %\n", ""))
        status, output, errors = self.zentor("scaling", "set", "150")
        self.assertEqual(status, 0, errors)
        self.assertEqual(output.splitlines()[-1], "built-in display scaling set to 150 %", output)
        self.assertEqual(self.layout(), [(panel, 0, 1280, 1.5), (other, 1280, 1920, 1.0)])

    def check_a_compositor_gone_is_a_refusal_then_a_new_one_is_found(self, compositor, again):
        library = self.library()
        self.assertEqual(library.grab(), (100, ""))
        compositor.pause()
        try:
            started = time.monotonic()
            self.assertEqual(library.grab(), (-1, PATHS_FAILED))
            self.assertLess(time.monotonic() - started, 2 * ROUND_TRIP_TIMEOUT + 1)
            started = time.monotonic()
            self.assertFalse(library.set(150))
            self.assertLess(time.monotonic() - started, 2 * ROUND_TRIP_TIMEOUT + 1)
        finally:
            compositor.resume()
        compositor.kill()
        self.assertEqual(library.grab(), (-1, PATHS_FAILED))
        self.assertEqual(library.get(), 100)
        self.assertFalse(library.set(150))
        # The same library, a new connection to the compositor that came.
        with again() as fresh:
            os.environ.update(fresh.environment())
            self.assertEqual(library.grab(), (100, ""))
            self.assertTrue(library.set(150))
            self.assertEqual(library.get(), 150)

    def check_the_connection_is_the_library_own(self):
        # Standard descriptors closed: the connection is not one of them.
        status, output, errors = self.in_child(
            "os.close(0)\n"
            "grabbed = library.grabMainScreen()\n"
            "sys.stdout.write(f'{grabbed} {os.path.exists(\"/proc/self/fd/0\")}')\n")
        self.assertEqual((status, output), (0, "100 False"), errors)
        # A child forked after the parent connected opens its own, and the
        # parent's goes on answering.
        status, output, errors = self.in_child(
            "library.setMainScreenScaling.restype = ctypes.c_bool\n"
            "assert library.grabMainScreen() == 100\n"
            "child = os.fork()\n"
            "if child == 0:\n"
            "    os._exit(0 if library.setMainScreenScaling(150) and\n"
            "             library.getMainScreenScaling() == 150 else 1)\n"
            "_, waited = os.waitpid(child, 0)\n"
            "sys.stdout.write(f'{os.waitstatus_to_exitcode(waited)} '\n"
            "                 f'{library.getMainScreenScaling()} {library.setMainScreenScaling(200)} '\n"
            "                 f'{library.getMainScreenScaling()}')\n")
        self.assertEqual((status, output.splitlines()[-1] if output else output),
                         (0, "0 150 True 200"), errors)

    def check_an_unload_lets_go_of_the_connection(self):
        def cycle():
            with gnome.Library() as library:
                self.assertEqual(library.grab(), (100, ""))
        cycle()  # what stays loaded for good (libwayland-client's own) is loaded now
        descriptors = len(os.listdir("/proc/self/fd"))
        for _ in range(20):
            cycle()
        self.assertEqual(len(os.listdir("/proc/self/fd")), descriptors)

    def check_without_libwayland_nothing_is_found(self):
        status, output, errors = self.in_child(
            "sys.stdout.write(f'{library.grabMainScreen()} {library.getMainScreenScaling()}')\n",
            LD_LIBRARY_PATH=NO_WAYLAND)
        self.assertEqual((status, output), (0, f"{PATHS_FAILED}-1 100"), errors)


def in_child(script, **environment):
    """`script` run by a Python of its own, with `library` loaded."""
    return subprocess.run([sys.executable, "-c", "import ctypes, os, sys\n"
                           f"library = ctypes.CDLL({gnome.LIBRARY!r})\n" + script],
                          capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, **environment))


def gamma_captured():
    """Whether the gamma family captures the primary monitor, in a process of its own."""
    done = in_child(
        "library.rectMainDisplay.restype = ctypes.c_bool\n"
        "library.initMainGAMMARAMP()\n"
        "edges = [ctypes.c_int16() for _ in range(5)]\n"
        "sys.stdout.write(str(library.rectMainDisplay(*[ctypes.byref(e) for e in edges])))\n")
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return done.stdout == "True"


def xdg_outputs(info):
    """wayland-info's xdg_outputs: {name: (x, y, width, height)}."""
    found = {}
    for match in re.finditer(r"name: '([^']+)'\s+(?:description: '[^']*'\s+)?logical_x: (-?\d+), logical_y: (-?\d+)\s+"
                             r"logical_width: (\d+), logical_height: (\d+)", info):
        name, *numbers = match.groups()
        found[name] = tuple(int(n) for n in numbers)
    return found


class EveryCompositorTests:
    """The tests each compositor's CompositorTest runs: `outputs` names its
    two outputs, the built-in one first; `compositor()` is the one running,
    `another()` a new one to start once it is gone."""

    def test_sets_keep_the_layout_adjacent(self):
        self.check_sets_keep_the_layout_adjacent(*self.outputs)

    def test_the_named_output_is_the_built_in_one(self):
        self.check_the_named_output_is_the_built_in_one(*self.outputs)

    def test_zentor_sets_and_reads_back(self):
        self.check_zentor_sets_and_reads_back(*self.outputs)

    def test_a_compositor_gone_is_a_refusal_then_a_new_one_is_found(self):
        self.check_a_compositor_gone_is_a_refusal_then_a_new_one_is_found(
            self.compositor(), self.another)

    def test_the_connection_is_the_library_own(self):
        self.check_the_connection_is_the_library_own()

    def test_an_unload_lets_go_of_the_connection(self):
        self.check_an_unload_lets_go_of_the_connection()


class KWinTest(EveryCompositorTests, CompositorTest):
    """KWin 5.27's virtual backend, Virtual-0 left of Virtual-1."""

    outputs = ("Virtual-0", "Virtual-1")

    def setUp(self):
        super().setUp()
        self.bus = self.enterContext(SessionBus(self.folder.name))
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.kwin = self.enterContext(KWin(self.bus, outputs=2))
        self.use(self.kwin, "Virtual-0")

    def layout(self):
        # The scale as the logical size shows it: KWin's wl_output rounds it up.
        outputs = xdg_outputs(self.kwin.wayland_info())
        return [(name, x, width, round(1920 / width, 2))
                for name, (x, _, width, _) in sorted(outputs.items())]

    def compositor(self):
        return self.kwin

    def another(self):
        return KWin(self.bus, outputs=2)

    def test_without_libwayland_nothing_is_found(self):
        self.check_without_libwayland_nothing_is_found()

    def test_the_gamma_family_refuses_and_zentor_says_why(self):
        # KWin offers programs no gamma ramp: no wlroots gamma control, and
        # X (were there any) would be Xwayland's.
        self.assertNotIn("zwlr_gamma_control_manager_v1", self.kwin.wayland_info())
        self.assertFalse(gamma_captured())
        os.environ["XDG_CURRENT_DESKTOP"] = "KDE"
        self.assertEqual(self.zentor("gamma")[::2], (
            1, "zentor: the primary monitor can't be found: KDE Plasma on Wayland offers "
               "programs no gamma ramp (its Night Color is its own)\n"))

    def test_gnome_service_comes_first(self):
        # Where the session has GNOME's service, it is the one asked, even
        # with a compositor that offers KDE's protocol.
        self.enterContext(DisplayConfigMock(self.bus, gnome.notebook()))
        library = self.library()
        self.assertEqual(library.grab(), (175, ""))
        self.assertTrue(library.set(150))
        self.assertEqual(self.layout()[0], ("Virtual-0", 0, 1920, 1.0))


class SwayTest(EveryCompositorTests, CompositorTest):
    """sway 1.7 on wlroots' headless backend, HEADLESS-1 left of HEADLESS-2."""

    outputs = ("HEADLESS-1", "HEADLESS-2")

    def setUp(self):
        super().setUp()
        self.sway = self.enterContext(Sway(outputs=2))
        self.use(self.sway, "HEADLESS-1")

    def layout(self):
        return [(o["name"], o["rect"]["x"], o["rect"]["width"], o["scale"])
                for o in sorted(self.sway.outputs(), key=lambda o: o["name"])]

    def compositor(self):
        return self.sway

    def another(self):
        return Sway(outputs=2)

    def test_the_gamma_family_refuses_where_the_output_has_none(self):
        # sway offers gamma control, but its headless outputs fail every one.
        self.assertIn("zwlr_gamma_control_manager_v1", self.sway.wayland_info())
        self.assertFalse(gamma_captured())

    def test_a_set_made_elsewhere_is_read_afresh(self):
        library = self.library()
        self.assertEqual(library.grab(), (100, ""))
        self.sway.swaymsg("output", "HEADLESS-1", "scale", "1.75")
        self.assertEqual(library.get(), 175)
        self.assertTrue(library.set(100))
        self.assertEqual(self.layout()[0], ("HEADLESS-1", 0, 1920, 1.0))


def main():
    global ZENTOR, NO_WAYLAND
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--zentor", required=True)
    parser.add_argument("--no-wayland", required=True)
    options, rest = parser.parse_known_args()
    gnome.LIBRARY, ZENTOR, NO_WAYLAND = options.library, options.zentor, options.no_wayland
    return run_desktop_tests(rest, missing_tools())


if __name__ == "__main__":
    sys.exit(main())
