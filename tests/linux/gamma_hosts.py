#!/usr/bin/env python3
"""Hosts of the Linux library on a real X server (a dummy Xorg of the
test's own): the Python binding's README gamma examples, run as a user
copies them, and zentor's gamma commands. The ramp is read on the server
itself, apart from the library. And a host under a Wayland session, whose
X server is Xwayland: the gamma family refuses there.

    gamma_hosts.py --library LIB --python-package SRC --readme README.md
                   [--zentor ZENTOR] --work-dir DIR
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xorg_display import (XorgDisplay, occupy_client_slots, read_crtc_ramp,  # noqa: E402
                          set_crtc_ramp)
from xwayland_session import XwaylandSession  # noqa: E402

ARGS = None

# A ramp no server starts with: its own curve in each channel, so that a
# capture can't be right by luck.
BEFORE = ([min(65535, i * 260 + 7) for i in range(256)],
          [(i * i) & 0xFFFF for i in range(256)],
          [65535 - i * 199 for i in range(256)])


# Another ramp of its own, as another program would set.
OTHER = tuple([min(65535, i * 300) for i in range(256)] for _ in range(3))
LINEAR = tuple([i * 257 for i in range(256)] for _ in range(3))


def examples():
    with open(ARGS.readme, encoding="utf-8") as file:
        return re.findall(r"```python\n(.*?)```", file.read(), flags=re.S)


def example_calling(call):
    found = [example for example in examples() if call in example]
    assert len(found) == 1, f"the README has {len(found)} examples calling {call}"
    return found[0]


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zentor-linux-gamma-", dir=ARGS.work_dir)
        cls.server = XorgDisplay(cls.folder)
        cls.server.__enter__()
        # Nothing of the session the tests run in reaches the hosts.
        cls.environment = {name: value for name, value in os.environ.items()
                           if name not in ("PYTHONPATH", "WAYLAND_DISPLAY")}
        cls.environment.update(DISPLAY=cls.server.display, HOME=cls.folder,
                               XDG_STATE_HOME=os.path.join(cls.folder, "state"),
                               ZENTOR_OPTIMIZER_LIBRARY=ARGS.library)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        set_crtc_ramp(self.server.display, *BEFORE)
        self.assertEqual(read_crtc_ramp(self.server.display), BEFORE)


class PythonExamples(ServerTest):
    def run_example(self, example, **popen):
        environment = dict(self.environment, PYTHONPATH=ARGS.python_package)
        return subprocess.Popen([sys.executable, "-c", example], env=environment, text=True,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **popen)

    def wait_for(self, process, text, seen):
        """What the example printed up to `text`, which it prints without a
        line end (a prompt)."""
        deadline = time.monotonic() + 30
        while text not in seen:
            if process.poll() is not None:
                self.fail(f"the example ended:\n{seen}{process.stderr.read()}")
            ready, _, _ = select.select([process.stdout], [], [], deadline - time.monotonic())
            self.assertTrue(ready, f"no '{text}' within 30 s:\n{seen}")
            seen += os.read(process.stdout.fileno(), 4096).decode()
        return seen

    def test_the_preview_example_shows_its_settings_on_the_server_and_puts_the_ramp_back(self):
        with self.run_example(example_calling("gamma.preview(")) as process:
            self.follow_the_preview(process)
        self.assertEqual(read_crtc_ramp(self.server.display), BEFORE)

    def follow_the_preview(self, process):
        try:
            seen = self.wait_for(process, "Enter for a warmer one ", "")
            self.assertIn("previewing on the 1920 x 1080 monitor", seen)
            shown = read_crtc_ramp(self.server.display)
            entries = re.search(r"entry 128 now \((\d+), (\d+), (\d+)\) was "
                                r"\((\d+), (\d+), (\d+)\)", seen)
            self.assertIsNotNone(entries, seen)
            entries = [int(value) for value in entries.groups()]
            self.assertEqual(entries[:3], [channel[128] for channel in shown])
            self.assertEqual(entries[3:], [channel[128] for channel in BEFORE])
            self.assertNotEqual(shown, BEFORE)
            process.stdin.write("\n")
            process.stdin.flush()
            self.wait_for(process, "Enter to put the ramp back ", seen)
            warmer = read_crtc_ramp(self.server.display)
            self.assertNotIn(warmer, (shown, BEFORE))
            self.assertEqual(warmer[:2], BEFORE[:2], "1.0, 1.0 leave red and green as captured")
            process.stdin.write("\n")
            process.stdin.flush()
            self.assertEqual(process.wait(timeout=30), 0, process.stderr.read())
        finally:
            if process.poll() is None:
                process.kill()

    def test_the_capture_example_adjusts_the_servers_ramp_and_restores_it(self):
        process = self.run_example(example_calling("gamma.capture()"))
        output, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, errors)
        printed = re.search(r"red entries 0, 128, 255: (\d+) (\d+) (\d+)", output)
        self.assertIsNotNone(printed, output)
        # Gamma 1.1 and brightness 0.95 on the captured red entries.
        self.assertNotEqual([int(v) for v in printed.groups()],
                            [BEFORE[0][0], BEFORE[0][128], BEFORE[0][255]])
        self.assertEqual(read_crtc_ramp(self.server.display), BEFORE)


class Zentor(ServerTest):
    def zentor(self, *arguments):
        done = subprocess.run([ARGS.zentor, "--json", *arguments], env=self.environment,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, f"zentor {' '.join(arguments)}:\n{done.stderr}")
        return json.loads(done.stdout)

    @staticmethod
    def channels(ramp):
        return tuple(ramp[name] for name in ("red", "green", "blue"))

    def test_gamma_shows_the_servers_ramp(self):
        document = self.zentor("gamma")
        self.assertEqual(self.channels(document["ramp"]), BEFORE)

    def test_set_puts_the_computed_ramp_on_the_server_and_reset_puts_the_one_before_back(self):
        document = self.zentor("gamma", "set", "--all", "1.4", "--brightness", "0.9")
        set_ramp = read_crtc_ramp(self.server.display)
        self.assertNotEqual(set_ramp, BEFORE)
        self.assertEqual(self.channels(document["ramp"]), set_ramp)
        # A second set builds on the first; reset leads past both.
        self.zentor("gamma", "set", "1.2", "1.0", "0.8")
        self.assertNotIn(read_crtc_ramp(self.server.display), (set_ramp, BEFORE))
        document = self.zentor("gamma", "reset")
        self.assertEqual(read_crtc_ramp(self.server.display), BEFORE)
        self.assertEqual(self.channels(document["ramp"]), BEFORE)

    def run_zentor(self, *arguments, environment=None):
        return subprocess.run([ARGS.zentor, *arguments], env=environment or self.environment,
                              capture_output=True, text=True, timeout=60)

    def start_zentor(self, *arguments):
        """zentor started, once it said its first line (the ramp is on the server then)."""
        process = subprocess.Popen([ARGS.zentor, *arguments], env=self.environment, text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process, process.stdout.readline()

    def assert_ends_with_the_ramp_back(self, process, signal_number):
        """A preview or hold ended by the signal: it says the ramp in force
        before is back, and the server shows that ramp."""
        process.send_signal(signal_number)
        output, errors = process.communicate(timeout=30)
        self.assertEqual((process.returncode, output),
                         (0, "the gamma ramp in force before is back\n"), errors)
        self.assertEqual(read_crtc_ramp(self.server.display), BEFORE)

    def test_a_change_that_cant_reach_the_display_itself_changes_nothing(self):
        preview, said = self.start_zentor("gamma", "preview", "--all", "2", "--seconds", "60")
        self.assertTrue(said.startswith("previewing"), said)
        shown = read_crtc_ramp(self.server.display)
        self.assertNotEqual(shown, BEFORE)
        # The server full but for one client: the library's connection gets
        # it, and zentor's own, which puts ramps back, none.
        slots = occupy_client_slots(self.server.display)
        try:
            slots.pop().close()
            time.sleep(0.3)
            results = {}
            for command in (["gamma", "set", "--all", "1.5"], ["gamma", "reset"]):
                results[command[1]] = self.run_zentor(*command)
                time.sleep(0.3)
        finally:
            for slot in slots:
                slot.close()
        for command, done in results.items():
            with self.subTest(command):
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("the display could not be reached", done.stderr)
                self.assertNotIn("did not take", done.stderr)
        # Nothing was built on the previewed ramp, and the preview still ends well.
        self.assertEqual(read_crtc_ramp(self.server.display), shown)
        self.assert_ends_with_the_ramp_back(preview, signal.SIGINT)

    def test_a_way_back_is_never_offered_to_another_display(self):
        with XorgDisplay(self.folder) as other:
            set_crtc_ramp(other.display, *OTHER)
            self.zentor("gamma", "set", "--all", "1.4")
            on_other = dict(self.environment, DISPLAY=other.display)
            done = self.run_zentor("--json", "gamma", "reset", environment=on_other)
            self.assertEqual(done.returncode, 0, done.stderr)
            # No way back is kept for that server: a linear ramp, not this one's.
            self.assertEqual(json.loads(done.stdout)["ramp_kept"], False)
            self.assertEqual(read_crtc_ramp(other.display), LINEAR)
        self.assertTrue(self.zentor("gamma", "reset")["ramp_kept"])
        self.assertEqual(read_crtc_ramp(self.server.display), BEFORE)

    def test_a_hold_puts_its_ramp_back_when_another_program_changes_it(self):
        hold, said = self.start_zentor("gamma", "hold", "--all", "2", "--interval", "0.2")
        self.assertTrue(said.startswith("holding gamma 2 2 2"), said)
        held = read_crtc_ramp(self.server.display)
        self.assertNotIn(held, (BEFORE, OTHER))
        set_crtc_ramp(self.server.display, *OTHER)
        self.assertEqual(hold.stdout.readline(),
                         "the gamma ramp was changed under the hold; the held ramp is back\n")
        self.assertEqual(read_crtc_ramp(self.server.display), held)
        self.assert_ends_with_the_ramp_back(hold, signal.SIGTERM)

    def test_a_preview_shows_its_setting_and_puts_the_servers_ramp_back(self):
        process = subprocess.Popen([ARGS.zentor, "gamma", "preview", "--all", "2",
                                    "--seconds", "2"], env=self.environment, text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while read_crtc_ramp(self.server.display) == BEFORE and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertNotEqual(read_crtc_ramp(self.server.display), BEFORE, "the preview showed nothing")
            output, errors = process.communicate(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, 0, errors)
        self.assertIn("the gamma ramp in force before is back", output)
        self.assertEqual(read_crtc_ramp(self.server.display), BEFORE)


# A host of its own: the library loaded into a fresh interpreter, captured
# once; prints whether the monitor was captured and its rectangle.
CAPTURE = """
import ctypes, sys
library = ctypes.CDLL(sys.argv[1])
library.initMainGAMMARAMP()
edges = [ctypes.c_int16() for _ in range(5)]
captured = library.rectMainDisplay(*(ctypes.byref(edge) for edge in edges))
print(bool(captured & 0xFF), [edge.value for edge in edges])
"""


class Xwayland(unittest.TestCase):
    """Xwayland takes a ramp and shows it nowhere: the family must not
    capture a monitor whose ramp nobody would see change."""

    def test_the_gamma_family_refuses_under_xwayland(self):
        with XwaylandSession(ARGS.work_dir) as session:
            environment = {name: value for name, value in os.environ.items()
                           if name != "WAYLAND_DISPLAY"}
            environment.update(DISPLAY=session.display, XAUTHORITY=session.xauthority)
            outputs = subprocess.run(["xrandr"], env=environment, capture_output=True,
                                     text=True, timeout=60).stdout
            # mutter may not have made it primary yet: then it is the first
            # output a CRTC drives, the monitor all the same.
            self.assertRegex(outputs, r"XWAYLAND0 connected (primary )?1280x800\+0\+0",
                             "not the server this test is about")
            done = subprocess.run([sys.executable, "-c", CAPTURE, ARGS.library],
                                  env=environment, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "False [0, 0, 0, 0, 0]\n")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--python-package", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--zentor")
    parser.add_argument("--work-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work_dir, exist_ok=True)
    if ARGS.zentor is None:
        del globals()["Zentor"]
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
