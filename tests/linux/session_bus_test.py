#!/usr/bin/env python3
"""The tests' private session bus wherever the build lies: a socket's path
is refused past 107 bytes, so a bus started for a deep work folder must
still come up, and its sockets must lie outside that folder.

Usage: session_bus_test.py [unittest options]
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from session_bus import SessionBus  # noqa: E402


class SessionBusTest(unittest.TestCase):
    def test_a_bus_for_a_deep_work_folder_answers(self):
        with tempfile.TemporaryDirectory() as top:
            deep = os.path.join(top, *["a-folder-of-a-deep-checkout"] * 6)
            os.makedirs(deep)
            self.assertGreater(len(deep), 150)
            with SessionBus(deep) as bus:
                environment = bus.environment()
                for socket in (bus.address.split("path=", 1)[1].split(",")[0],
                               environment["XDG_RUNTIME_DIR"]):
                    self.assertFalse(socket.startswith(deep), socket)
                    self.assertLess(len(socket), 100, socket)
                names = subprocess.run(
                    ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                     "--object-path", "/org/freedesktop/DBus",
                     "--method", "org.freedesktop.DBus.ListNames"],
                    env=environment, capture_output=True, text=True, timeout=10)
                self.assertEqual(names.returncode, 0, names.stderr)
                self.assertIn("org.freedesktop.DBus", names.stdout)


if __name__ == "__main__":
    unittest.main()
