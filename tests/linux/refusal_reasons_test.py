#!/usr/bin/env python3
"""zentor over the Linux library, on machines that lack a piece each
family needs: every refusal says which piece, in the same words in
`status`, in the family's commands and in --json's "reason".

Usage: refusal_reasons_test.py --zentor PROGRAM [unittest options]
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from session_bus import DEBIAN_PYTHON, SessionBus, run_desktop_tests  # noqa: E402
from xorg_display import dummy_display_for, occupy_client_slots  # noqa: E402
from xwayland_session import XwaylandSession  # noqa: E402

ZENTOR = None

NO_DISPLAY = ("no display server is reachable: DISPLAY is not set, and there is no Wayland "
              "session")
NO_BUS = ("there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set, and XDG_RUNTIME_DIR "
          "holds none)")
NO_GNOME = ("display scaling on Linux needs GNOME, and this session's bus has no "
            "org.gnome.Mutter.DisplayConfig")
KDE = "KDE Plasma on Wayland offers programs no gamma ramp (its Night Color is its own)"

# Each family's commands that refuse first thing when its piece is missing.
COMMANDS = {"gamma": [["gamma"], ["gamma", "set", "--all", "2"], ["gamma", "plot", "chart.svg"]],
            "scaling": [["scaling"], ["scaling", "set", "150"]]}


class ReasonTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        # Nothing of the machine's own session: each test adds its pieces.
        self.environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                            "HOME": self.folder.name, "XDG_STATE_HOME": self.folder.name}

    def zentor(self, *arguments):
        return subprocess.run([ZENTOR, *arguments], env=self.environment, cwd=self.folder.name,
                              capture_output=True, text=True, timeout=60)

    def assertReason(self, family, reason):
        """status, --json status and each of the family's commands give the
        reason, after the family's own words."""
        document = json.loads(self.zentor("--json", "status").stdout)[family]
        self.assertEqual(document.get("reason"), reason, document)
        self.assertTrue(document["error"].endswith(", because " + reason), document)
        self.assertIn(document["error"], self.zentor("status").stdout)
        for command in COMMANDS[family]:
            with self.subTest(command=command):
                done = self.zentor(*command)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(", because " + reason, done.stderr)
                done = self.zentor("--json", *command)
                self.assertEqual(json.loads(done.stdout).get("reason"), reason, done.stdout)

    def assertNoReason(self, family):
        document = json.loads(self.zentor("--json", "status").stdout)[family]
        self.assertNotIn("reason", document)


class WithoutADesktop(ReasonTest):
    def test_no_display_server_and_no_session_bus(self):
        self.assertReason("gamma", NO_DISPLAY)
        self.assertReason("scaling", NO_BUS)

    def test_a_bus_without_gnomes_display_configuration(self):
        bus = self.enterContext(SessionBus(self.folder.name))
        self.environment.update(DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.assertReason("scaling", NO_GNOME)
        self.environment.update(DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        self.assertReason("scaling", "the session bus that DBUS_SESSION_BUS_ADDRESS names can't "
                                     "be reached")


class UnderWayland(ReasonTest):
    def test_a_compositor_that_keeps_gamma_to_itself_is_named(self):
        runtime = os.path.join(self.folder.name, "runtime")
        os.mkdir(runtime, 0o700)
        # A listener on the Wayland socket whose process is named as KDE's
        # compositor is: the reason comes from who owns the socket. It
        # hangs up on every client, as a compositor that offers it nothing.
        listener = subprocess.Popen([DEBIAN_PYTHON, "-c", (
            "import ctypes, socket, sys, threading\n"
            "ctypes.CDLL(None).prctl(15, b'kwin_wayland', 0, 0, 0)\n"
            "s = socket.socket(socket.AF_UNIX)\n"
            f"s.bind({os.path.join(runtime, 'wayland-kde')!r}); s.listen(8)\n"
            "def refuse():\n"
            "    while True:\n"
            "        s.accept()[0].close()\n"
            "threading.Thread(target=refuse, daemon=True).start()\n"
            "print('listening', flush=True)\n"
            "sys.stdin.read()\n")], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(listener.wait)
        self.addCleanup(listener.stdin.close)
        self.addCleanup(listener.stdout.close)
        self.assertEqual(listener.stdout.readline(), "listening\n")
        self.environment.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="wayland-kde")
        self.assertReason("gamma", KDE)

    def test_no_compositor_at_the_wayland_socket(self):
        self.environment.update(XDG_RUNTIME_DIR=self.folder.name, WAYLAND_DISPLAY="wayland-9")
        self.assertReason("gamma", "no Wayland compositor answers at WAYLAND_DISPLAY wayland-9")

    def test_only_xwayland(self):
        session = self.enterContext(XwaylandSession(self.folder.name))
        self.environment.update(DISPLAY=session.display, XAUTHORITY=session.xauthority)
        self.assertReason("gamma", f"only Xwayland is reachable (DISPLAY {session.display}), and "
                                   "its ramps reach no screen; the Wayland session itself isn't "
                                   "named (WAYLAND_DISPLAY is not set)")


class OnX11(ReasonTest):
    def setUp(self):
        super().setUp()
        self.x = dummy_display_for(self, self.environment)

    def test_a_working_server_gives_no_reason(self):
        self.assertNoReason("gamma")

    def test_a_server_at_its_client_limit(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        held = occupy_client_slots(self.x.display)
        self.addCleanup(lambda: [s.close() for s in held])
        self.assertReason("gamma", f"the X server at DISPLAY {self.x.display} refuses new "
                                   "clients: it has as many as it takes (\"Maximum number of "
                                   "clients reached\")")

    def test_no_server_at_display(self):
        self.environment["DISPLAY"] = ":9"  # below the tests' numbers: nobody serves it
        self.assertReason("gamma", "no X server answers at DISPLAY :9")


def main():
    global ZENTOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--zentor", required=True)
    options, rest = parser.parse_known_args()
    ZENTOR = options.zentor
    return run_desktop_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
