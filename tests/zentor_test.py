#!/usr/bin/env python3
"""zentor, the real program, over the simulated library.

Each test gets a state folder of its own (XDG_STATE_HOME), so the machine
zentor meets is the default one or one the test wrote. zentor is given the
simulated library (--library) unless a test names another.

Usage: zentor_test.py --zentor PROGRAM --library LIBRARY --foreign-library LIBRARY
                      --simulated-machine LIBRARY [unittest options]
"""
import argparse
import copy
import fcntl
import glob
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

ZENTOR = None
LIBRARY = None  # the simulated library
FOREIGN_LIBRARY = None  # a shared library with none of the exports
SIMULATED_MACHINE = None  # the machine the simulated library runs over
VERSION = None  # the project's version, which zentor --version names


class ZentorTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.state_folder = os.path.join(self.folder.name, "zentor")
        self.state_file = os.path.join(self.state_folder, "machine.json")
        self.way_back = os.path.join(self.state_folder, "original-ramp.json")

    def run_zentor(self, *args, check=None, prefix=(), program=None, env=None, library=None,
                   **options):
        env = dict(os.environ, XDG_STATE_HOME=self.folder.name, **(env or {}))
        if "--library" not in args:
            args = ("--library", library or LIBRARY) + args
        options.setdefault("capture_output", "stdout" not in options)
        done = subprocess.run(list(prefix) + [program or ZENTOR] + list(args), env=env,
                              text=True, errors="replace", timeout=30, **options)
        if check is not None:
            self.assertEqual(done.returncode, check, f"zentor {' '.join(args)}: {done.stderr}")
        return done

    def run_unprivileged(self, *args):
        """zentor as a user whom permission bits stop. As root that is nobody,
        who may not reach the build folder (a checkout in a private temporary
        folder): the program and the libraries it loads then run from a copy
        in the test's folder, which the test opens to all."""
        if os.geteuid() != 0:
            return self.run_zentor(*args)
        copies = os.path.join(self.folder.name, "program")
        if not os.path.isdir(copies):
            os.makedirs(copies)
            # Every name of both libraries: the loader asks for their sonames.
            libraries = (glob.glob(os.path.join(os.path.dirname(LIBRARY), "libZentorOptimizer.so*"))
                         + glob.glob(os.path.join(os.path.dirname(SIMULATED_MACHINE),
                                                  "libZentorSim.so*")))
            for path in [ZENTOR] + libraries:
                shutil.copy(path, copies)
            os.chmod(copies, 0o755)
        return self.run_zentor(*args, prefix=["setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"],
                               program=os.path.join(copies, os.path.basename(ZENTOR)),
                               env={"LD_LIBRARY_PATH": copies},
                               library=os.path.join(copies, os.path.basename(LIBRARY)))

    def document(self, *args):
        done = self.run_zentor("--json", *args, check=0)
        return json.loads(done.stdout)

    def machine(self):
        with open(self.state_file, encoding="utf-8") as file:
            return json.load(file)

    def write_machine(self, machine):
        os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
        with open(self.state_file, "w", encoding="utf-8") as file:
            json.dump(machine, file)

    def default_machine(self):
        """The default machine, as zentor saves it on a first change."""
        self.run_zentor("scaling", "set", "125", check=0)  # the panel's own scaling
        return self.machine()

    def write_machine_text(self, text):
        os.makedirs(self.state_folder, exist_ok=True)
        with open(self.state_file, "w", encoding="utf-8") as file:
            file.write(text)

    def ramp(self):
        """The ramp in force, as the machine state holds it: three lists of 256."""
        entries = self.machine()["monitor"]["ramp"]
        return [entries[0:256], entries[256:512], entries[512:768]]


class Arguments(ZentorTest):
    def test_bad_input_exits_2_before_the_library(self):
        cases = [
            (["bogus"], "bogus"),
            (["status", "--bogus"], "--bogus"),
            (["gamma", "set", "0", "1", "1"], "RED: must be a positive finite number"),
            (["gamma", "set", "1", "-2", "1"], "GREEN"),
            (["gamma", "set", "1", "1", "nan"], "BLUE: must be a positive finite number"),
            (["gamma", "set", "--all", "inf"], "--all: must be a positive finite number"),
            (["gamma", "set", "--all", "2x"], "--all: must be a positive finite number"),
            (["gamma", "set", "1", "1", "1", "1.5"], "BRIGHTNESS: must be a number from 0 to 1"),
            (["gamma", "set", "--all", "1", "--brightness", "-0.1"], "--brightness"),
            (["gamma", "set", "1", "1"], "RED GREEN BLUE"),
            (["gamma", "set"], "RED GREEN BLUE"),
            (["gamma", "set", "--all", "1", "2", "2", "2"], "excludes"),
            (["gamma", "preview", "--all", "1", "--seconds", "0"], "--seconds"),
            (["gamma", "plot"], "FILE"),
            (["scaling", "set", "0"], "PERCENT: must be a positive integer"),
            (["scaling", "set", "150.0"], "PERCENT: must be a positive integer"),
            (["scaling", "set", "-150"], "PERCENT"),
            (["scaling", "set", "+150"], "PERCENT: must be a positive integer"),
            (["scaling", "set", "4294967296"], "PERCENT: must be a positive integer"),
            (["scaling", "set"], "PERCENT"),
            (["gpu", "--count", "3"], "--watch"),
            (["gpu", "--watch", "--interval", "0"], "--interval"),
            (["gpu", "--index", "-1"], "--index"),
            # Checked in the type used: 1e-46 is float 0, 1e39 float infinity.
            (["gamma", "set", "--all", "1e-46"], "--all: must be a positive finite number"),
            (["gamma", "set", "1", "1e39", "1"], "GREEN: must be a positive finite number"),
            # Decimal only.
            (["gamma", "set", "--all", "0x1p1"], "--all: must be a positive finite number"),
            (["scaling", "set", "0x96"], "PERCENT: must be a positive integer, not '0x96'"),
            (["gpu", "--index", "0x1"], "--index: must be an integer from 0 to 2147483647"),
            (["gpu", "--watch", "--count", "1e3"], "--count: must be a positive integer"),
            # Durations up to a day.
            (["gamma", "preview", "--all", "2", "--seconds", "1e10"],
             "--seconds: must be a number of seconds above 0 and at most 86400 (one day)"),
            (["gpu", "--watch", "--interval", "86400.5"],
             "--interval: must be a number of seconds"),
            (["--json", "gamma", "--full"], "--full: the JSON document holds all 256 entries"),
            (["gamma", "preview", "--all", "2", "--full"], "--full: gamma preview and gamma plot"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.run_zentor(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(done.stdout, "")
        # Nothing ran: not even the machine was restored and kept.
        self.assertFalse(os.path.exists(self.state_file))

    def test_numbers_are_decimal(self):
        # A leading zero is a digit, not an octal prefix.
        for percent, held in [("0150", 150), ("0310", 225), ("08", 100)]:
            with self.subTest(percent=percent):
                self.assertEqual(self.document("scaling", "set", percent),
                                 {"requested": int(percent), "accepted": True, "percent": held})
        done = self.run_zentor("gpu", "--watch", "--count", "010", "--interval", "0.001", check=0)
        self.assertEqual(len(done.stdout.splitlines()), 10)

    def test_help_and_version(self):
        self.assertEqual(self.run_zentor("--version", check=0).stdout.strip(), f"zentor {VERSION}")
        for args, mentions in [([], "scaling"), (["gamma", "set"], "BRIGHTNESS"),
                               (["gamma"], "reset"), (["gpu"], "--watch"),
                               (["scaling", "set"], "PERCENT")]:
            with self.subTest(args=args):
                self.assertIn(mentions, self.run_zentor(*args, "--help", check=0).stdout)

    def test_refusals_exit_1_in_words(self):
        machine = self.default_machine()
        no_driver = copy.deepcopy(machine)
        no_driver["nvidia"]["driver_installed"] = False
        external_only = copy.deepcopy(machine)
        external_only["paths"] = [p for p in machine["paths"]
                                  if p["output_technology"] != -0x80000000]
        refused_scaling = copy.deepcopy(machine)
        refused_scaling["paths"][0]["scaling"]["set_fails"] = True
        cases = [
            (machine, ["gpu", "--index", "1"], "there is no GPU 1"),
            (no_driver, ["gpu"], "no NVIDIA driver is installed (status -2)"),
            (no_driver, ["gpu", "--watch", "--count", "1"], "no NVIDIA driver is installed"),
            (machine, ["--library", FOREIGN_LIBRARY, "gpu"],
             "has no export ZentorNV_Initialize"),
            (machine, ["--library", FOREIGN_LIBRARY, "gamma"], "has no export initMainGAMMARAMP"),
            (machine, ["--library", FOREIGN_LIBRARY, "scaling"], "has no export grabMainScreen"),
            (machine, ["--library", os.path.join(self.folder.name, "none.so"), "status"],
             "cannot load"),
            (external_only, ["scaling"], "no built-in display was found"),
            (external_only, ["scaling", "set", "150"], "nothing was set"),
            (refused_scaling, ["scaling", "set", "150"], "refused 150 %; it stays at 125 %"),
        ]
        for state, args, message in cases:
            with self.subTest(args=args, message=message):
                self.write_machine(state)
                done = self.run_zentor(*args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                # With --json the refusal is the document's error.
                done = self.run_zentor("--json", *args)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, json.loads(done.stdout)["error"])


class Reports(ZentorTest):
    def test_status_reports_what_the_machine_holds(self):
        machine = self.default_machine()
        gpu = machine["nvidia"]["gpus"][0]
        gpu.update(full_name="Stand-in GPU", core_count=1234, dedicated_video_memory=4194304,
                   available_dedicated_video_memory=1000000)
        gpu["utilization"][0]["percentage"] = 55
        second = copy.deepcopy(gpu)
        second.update(full_name="Second GPU", core_count=99, handle=0x1234)
        machine["nvidia"]["gpus"].append(second)
        machine["monitor"]["rect"] = {"left": 0, "top": 0, "right": 1920, "bottom": 1080}
        machine["paths"][0]["scaling"]["current_step"] = 2  # recommended 125 %: 175 %
        self.write_machine(machine)

        status = self.document("status")
        self.assertEqual(status["gpu"]["count"], 2)
        first, last = status["gpu"]["gpus"]
        self.assertEqual((first["name"], first["cores"], first["utilization_percent"]),
                         ("Stand-in GPU", 1234, 55))
        self.assertEqual(first["dedicated_video_memory_mib"], 4096)
        self.assertEqual(first["available_video_memory_kib"], 1000000)
        self.assertEqual((last["index"], last["name"], last["cores"]), (1, "Second GPU", 99))
        self.assertEqual(status["gamma"]["monitor"],
                         {"left": 0, "top": 0, "right": 1920, "bottom": 1080, "count": 1})
        self.assertTrue(status["gamma"]["ramp_captured"])
        self.assertEqual(status["scaling"]["percent"], 175)

        text = self.run_zentor(check=0).stdout
        for line in ["NVIDIA GPUs: 2", "GPU 1: Second GPU", "  dedicated video memory: 4096 MiB",
                     "  available video memory: 976.6 MiB", "  utilisation: 55 %",
                     "primary monitor: 1920 x 1080 at (0, 0), gamma ramp captured",
                     "built-in display scaling: 175 %"]:
            self.assertIn(line + "\n", text)

    def test_gpu_index_and_watch(self):
        only = self.document("gpu", "--index", "0")
        self.assertEqual([g["index"] for g in only["gpus"]], [0])
        done = self.run_zentor("--json", "gpu", "--watch", "--count", "3", "--interval", "0.01",
                               check=0)
        samples = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual([s["sample"] for s in samples], [1, 2, 3])
        self.assertTrue(all(s["utilization_percent"] == 17 for s in samples))
        text = self.run_zentor("gpu", "--watch", "--count", "2", "--interval", "0.01",
                               check=0).stdout
        self.assertEqual(len(text.splitlines()), 2)
        self.assertIn("utilisation 17 %  available video memory 7992 MiB", text)

    def test_gamma_summary_and_full(self):
        linear = [i * 257 for i in range(256)]
        self.assertEqual(self.document("gamma")["ramp"],
                         {"red": linear, "green": linear, "blue": linear})
        summary = self.run_zentor("gamma", check=0).stdout
        self.assertIn("red         0  16448  32896  49344  65535\n", summary)
        for args in (["gamma"], ["gamma", "set", "--all", "1"], ["gamma", "reset"]):
            with self.subTest(args=args):
                full = self.run_zentor(*args, "--full", check=0).stdout.splitlines()
                rows = [row.split() for row in full if row.split()[0].isdigit()]
                self.assertEqual(len(rows), 256)
                self.assertEqual(rows[-1], ["255", "65535", "65535", "65535"])


def transformed(entry, gamma, brightness):
    return int(math.pow(entry / 65536.0 * brightness, 1.0 / gamma) * 65536.0)


class AcrossRuns(ZentorTest):
    def test_scaling_set_then_read(self):
        done = self.run_zentor("--json", "scaling", "set", "150", check=0)
        # The library's diagnostic line is kept off the document.
        self.assertEqual(json.loads(done.stdout),
                         {"requested": 150, "accepted": True, "percent": 150})
        self.assertIn("setting dpi scale to 150", done.stderr)
        self.assertEqual(self.document("scaling"), {"percent": 150})
        self.assertEqual(self.run_zentor("scaling", check=0).stdout,
                         "built-in display scaling: 150 %\n")
        self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 1)

    def test_gamma_set_stays_set(self):
        self.run_zentor("gamma", "set", "2", "1", "0.5", "0.75", check=0)
        ramp = self.document("gamma")["ramp"]
        for channel, gamma in [("red", 2.0), ("green", 1.0), ("blue", 0.5)]:
            with self.subTest(channel=channel):
                expected = [transformed(i * 257, gamma, 0.75) for i in range(256)]
                self.assertEqual(ramp[channel], expected)
        self.assertEqual(self.machine()["monitor"]["ramp"],
                         ramp["red"] + ramp["green"] + ramp["blue"])

    def test_preview_and_plot_put_the_ramp_back(self):
        before = self.default_machine()["monitor"]["ramp"]
        result = self.document("gamma", "preview", "--all", "2", "--seconds", "0.05")
        self.assertEqual((result["restored"], result["interrupted"]), (True, False))
        self.assertEqual(self.machine()["monitor"]["ramp"], before)
        self.run_zentor("gamma", "plot", os.path.join(self.folder.name, "p.svg"), "--all", "2",
                        check=0)
        self.assertEqual(self.machine()["monitor"]["ramp"], before)

    def test_scaling_set_says_what_the_display_holds(self):
        for percent, now in [("150", "150 %\n"),
                             ("250", "225 %, the display's maximum (250 % was asked)\n"),
                             ("75", "100 %, the display's minimum (75 % was asked)\n")]:
            with self.subTest(percent=percent):
                done = self.run_zentor("scaling", "set", percent, check=0)
                self.assertIn(f"scaling set to {percent} %: accepted\n", done.stdout)
                self.assertTrue(done.stdout.endswith("built-in display scaling now: " + now),
                                done.stdout)

    def test_commands_that_change_nothing_write_nothing(self):
        commands = [["status"], ["gpu"], ["gpu", "--watch", "--count", "2", "--interval", "0.01"],
                    ["gamma"], ["gamma", "plot", os.path.join(self.folder.name, "p.svg"), "--all",
                                "2"], ["scaling"]]
        for args in commands:
            with self.subTest(args=args):
                self.run_zentor(*args, check=0)
                self.assertFalse(os.path.exists(self.state_folder))
        self.default_machine()
        files = sorted(os.listdir(self.state_folder))
        before = os.stat(self.state_file)
        for args in commands:
            with self.subTest(args=args):
                self.run_zentor(*args, check=0)
                after = os.stat(self.state_file)
                self.assertEqual((after.st_ino, after.st_mtime_ns),
                                 (before.st_ino, before.st_mtime_ns))
                self.assertEqual(sorted(os.listdir(self.state_folder)), files)


class Plot(ZentorTest):
    def curves(self, *setting):
        path = os.path.join(self.folder.name, "ramp.svg")
        self.run_zentor("gamma", "plot", path, *setting, check=0)
        root = ElementTree.parse(path).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        texts = "".join(root.itertext())
        self.assertIn("ramp entry", texts)
        self.assertIn("ramp value", texts)
        found = {}
        for polyline in root.iter("{http://www.w3.org/2000/svg}polyline"):
            points = [tuple(map(float, p.split(","))) for p in polyline.get("points").split()]
            found[(polyline.get("data-ramp"), polyline.get("data-channel"))] = points
        return found

    def test_captured_ramp_alone(self):
        curves = self.curves()
        self.assertEqual(sorted(curves), [("captured", c) for c in ("blue", "green", "red")])
        for points in curves.values():
            self.assertEqual(len(points), 256)
            xs = [x for x, _ in points]
            self.assertEqual(xs, sorted(xs))

    def test_captured_and_adjusted(self):
        curves = self.curves("--all", "2", "--brightness", "0.5")
        self.assertEqual(len(curves), 6)
        for channel in ("red", "green", "blue"):
            captured = curves[("captured", channel)]
            adjusted = curves[("adjusted", channel)]
            self.assertEqual(len(adjusted), 256)
            # The adjusted curve lies above the captured one in the middle
            # (gamma 2 lifts it) and ends lower (brightness 0.5): y grows down.
            self.assertLess(adjusted[64][1], captured[64][1])
            self.assertGreater(adjusted[255][1], captured[255][1])


def linear_ramp():
    return [[i * 257 for i in range(256)] for _ in range(3)]


def flat(ramp):
    return ramp[0] + ramp[1] + ramp[2]




class WayBack(ZentorTest):
    def test_reset_after_several_changes_puts_back_the_first_ramp(self):
        machine = self.default_machine()
        # A display's own curve, not one zentor computes.
        original = [[int(65535 * (i / 255) ** exponent) for i in range(256)]
                    for exponent in (0.8, 0.9, 1.1)]
        machine["monitor"]["ramp"] = flat(original)
        self.write_machine(machine)

        done = self.run_zentor("gamma", "set", "--all", "1.5", check=0)
        self.assertIn("way back: 'zentor gamma reset' puts back the ramp kept in "
                      f"{self.way_back}\n", done.stdout)
        self.assertEqual(self.document("gamma", "set", "2", "1", "0.5", "0.8")["way_back"],
                         self.way_back)
        self.run_zentor("gamma", "preview", "--all", "3", "--seconds", "0.01", check=0)
        self.assertNotEqual(self.ramp(), original)
        with open(self.way_back, encoding="utf-8") as file:
            self.assertEqual(json.load(file),
                             {"red": original[0], "green": original[1], "blue": original[2]})

        done = self.run_zentor("gamma", "reset", check=0)
        self.assertTrue(done.stdout.startswith(
            f"gamma ramp reset to the ramp kept in {self.way_back}\n"), done.stdout)
        self.assertEqual(self.ramp(), original)
        # Kept once: a set after the reset leads back to the same ramp.
        self.run_zentor("gamma", "set", "--all", "2", check=0)
        reset = self.document("gamma", "reset")
        self.assertEqual((reset["ramp_kept"], reset["applied"]), (True, True))
        self.assertEqual(self.ramp(), original)

    def test_a_refused_set_leaves_the_ramp_and_says_so(self):
        self.default_machine()
        before = self.ramp()
        for args in (["--all", "1", "--brightness", "0"], ["--all", "1e-30"],
                     ["0.5", "1e-30", "1"]):
            with self.subTest(args=args):
                done = self.run_zentor("gamma", "set", *args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("the display did not take the ramp for gamma", done.stderr)
                self.assertIn("; the ramp in force is unchanged\n", done.stderr)
                self.assertEqual(self.ramp(), before)
                self.run_zentor("gamma", "set", "--all", "1", check=0)
        done = self.run_zentor("--json", "gamma", "set", "--all", "1", "--brightness", "0")
        self.assertEqual(json.loads(done.stdout)["applied"], False)
        self.run_zentor("gamma", "reset", check=0)
        self.assertEqual(self.ramp(), before)

    def test_halving_down_to_black_stops_short_and_resets(self):
        self.default_machine()
        # Each set halves the ramp in force; the sixteenth would blacken it.
        codes = [self.run_zentor("gamma", "set", "--all", "1", "--brightness", "0.5").returncode
                 for _ in range(16)]
        self.assertEqual(codes, [0] * 15 + [1])
        self.assertEqual(max(self.ramp()[0]), 1)
        self.run_zentor("gamma", "set", "--all", "1", check=0)
        self.run_zentor("gamma", "reset", check=0)
        self.assertEqual(self.ramp(), linear_ramp())

    def test_an_unreadable_ramp_has_a_way_out(self):
        machine = self.default_machine()
        machine["monitor"]["ramp"] = [0] * 768
        self.write_machine(machine)
        done = self.run_zentor("gamma", "set", "--all", "1")
        self.assertEqual(done.returncode, 1)
        self.assertIn("gamma ramp can't be read; 'zentor gamma reset'", done.stderr)
        done = self.run_zentor("gamma", "reset", check=0)
        self.assertTrue(done.stdout.startswith(
            f"gamma ramp reset to a linear ramp (no ramp is kept in {self.way_back})\n"))
        self.assertEqual(self.ramp(), linear_ramp())
        self.run_zentor("gamma", "set", "--all", "1", check=0)

    def test_a_damaged_way_back_is_refused(self):
        self.default_machine()
        cases = ["{ not json", json.dumps({"red": [1] * 256, "green": [1] * 256}),
                 json.dumps({"red": [70000] * 256, "green": [1] * 256, "blue": [1] * 256}),
                 "[" * (2 << 20)]
        for text in cases:
            with self.subTest(text=text[:40]):
                with open(self.way_back, "w", encoding="utf-8") as file:
                    file.write(text)
                done = self.run_zentor("gamma", "reset")
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"the ramp kept in {self.way_back} is damaged", done.stderr)
                self.assertIn("delete it to reset to a linear ramp", done.stderr)
                self.assertEqual(self.ramp(), linear_ramp())


class StateFile(ZentorTest):
    def test_files_that_cant_be_read_are_refused_and_left(self):
        cases = [
            ("a FIFO", os.mkfifo, "it is a FIFO"),
            ("/dev/zero", lambda path: os.symlink("/dev/zero", path), "it is a device"),
            ("a folder", os.mkdir, "it is a folder"),
        ]
        for name, make, reason in cases:
            for args in (["status"], ["scaling", "set", "150"]):
                with self.subTest(name, args=args):
                    shutil.rmtree(self.state_folder, ignore_errors=True)
                    os.makedirs(self.state_folder)
                    make(self.state_file)
                    done = self.run_zentor(*args)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn(f"cannot read {self.state_file}: {reason}, not a regular file\n",
                                  done.stderr)
                    self.assertNotIn("accepted", done.stdout)
                    self.assertTrue(os.path.lexists(self.state_file))
                    self.assertEqual(glob.glob(self.state_file + ".damaged-*"), [])

    def test_an_unreadable_file_is_refused_and_left(self):
        self.default_machine()
        with open(self.state_file, encoding="utf-8") as file:
            before = file.read()
        os.chmod(self.folder.name, 0o755)
        os.chmod(os.path.join(self.state_folder, "machine.json.lock"), 0o666)
        os.chmod(self.state_file, 0)
        for args in (["status"], ["scaling", "set", "150"]):
            with self.subTest(args=args):
                done = self.run_unprivileged(*args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"cannot read {self.state_file}: Permission denied\n", done.stderr)
                with open(self.state_file, encoding="utf-8") as file:
                    self.assertEqual(file.read(), before)

    def test_damaged_files_are_set_aside_and_the_default_machine_starts(self):
        machine = self.default_machine()
        out_of_range = copy.deepcopy(machine)
        out_of_range["monitor"]["ramp"][5] = 70000
        cases = [
            ("{ not json", "not JSON"),
            ('{"version": 1, "nvidia": 3}', "nvidia: not a record"),
            (json.dumps(dict(machine, version="1")), "not a machine of version 1"),
            (json.dumps(out_of_range), "monitor: ramp: out of range"),
            (" " * (2 << 20), "larger than 1 MiB"),
        ]
        for text, damage in cases:
            for args in (["gpu"], ["scaling", "set", "150"]):
                with self.subTest(damage, args=args):
                    shutil.rmtree(self.state_folder)
                    self.write_machine_text(text)
                    done = self.run_zentor("--json", *args, check=0)
                    self.assertIn(f"the machine state in {self.state_file} is damaged ({damage});"
                                  f" it is kept as {self.state_file}.damaged-", done.stderr)
                    self.assertIn("and the default machine starts", done.stderr)
                    self.assertNotIn("exception", done.stderr)
                    aside = glob.glob(self.state_file + ".damaged-*")
                    self.assertEqual(len(aside), 1)
                    with open(aside[0], encoding="utf-8") as file:
                        self.assertEqual(file.read(), text)
                    if args == ["gpu"]:
                        self.assertEqual(json.loads(done.stdout)["gpus"][0]["name"],
                                         "NVIDIA GeForce RTX 4060 Laptop GPU")
                        self.assertFalse(os.path.exists(self.state_file))
                    else:
                        self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 1)
                        self.assertEqual(self.ramp(), linear_ramp())
        # A missing file is the first run: the default machine, without a word.
        shutil.rmtree(self.state_folder)
        self.assertEqual(self.run_zentor("gpu", check=0).stderr, "")

    def test_a_change_that_cant_be_kept_exits_1(self):
        self.default_machine()
        lock = os.path.join(self.state_folder, "machine.json.lock")
        os.chmod(self.folder.name, 0o755)
        os.chmod(lock, 0o666)
        os.chmod(self.state_folder, 0o555)
        self.addCleanup(os.chmod, self.state_folder, 0o755)
        cases = [
            ("the folder is read-only", lambda: None, f"cannot save {self.state_file}: "),
            ("no lock file either", lambda: os.unlink(lock), f"cannot lock {lock}: "),
        ]
        for name, prepare, message in cases:
            with self.subTest(name):
                os.chmod(self.state_folder, 0o755)
                prepare()
                os.chmod(self.state_folder, 0o555)
                done = self.run_unprivileged("scaling", "set", "150")
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message + "Permission denied", done.stderr)
                self.assertNotIn("accepted", done.stdout)
                self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 0)

    def test_a_closed_pipe_ends_the_run_after_the_save(self):
        cases = [(["scaling", "set", "150"], 1), (["--json", "scaling", "set", "175"], 2),
                 (["gpu", "--watch", "--interval", "0.01"], None),
                 (["--json", "gpu", "--watch", "--interval", "0.01"], None)]
        for args, step in cases:
            with self.subTest(args=args):
                reading, writing = os.pipe()
                os.close(reading)
                try:
                    done = self.run_zentor(*args, stdout=writing, stderr=subprocess.PIPE)
                finally:
                    os.close(writing)
                # Not a word of zentor's own (the library's line may stand there).
                self.assertEqual(done.returncode, 1)
                self.assertNotIn("zentor", done.stderr)
                if step is not None:
                    self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], step)


class Overlapping(ZentorTest):
    def test_overlapping_changes_keep_every_change(self):
        self.default_machine()
        self.run_zentor("gamma", "set", "--all", "1.5", check=0)
        ramp = self.ramp()
        failures, damaged = [], []
        finished = threading.Event()

        def set_scaling(percent):
            for _ in range(200):
                done = self.run_zentor("scaling", "set", percent)
                if done.returncode != 0 or done.stderr:
                    failures.append((percent, done.returncode, done.stderr))

        def read_file():
            reads = 0
            while not finished.is_set() or reads == 0:
                try:
                    with open(self.state_file, encoding="utf-8") as file:
                        json.load(file)
                    reads += 1
                except (OSError, ValueError) as error:
                    damaged.append(repr(error))

        setters = [threading.Thread(target=set_scaling, args=(p,)) for p in ("100", "175")]
        reader = threading.Thread(target=read_file)
        for thread in setters + [reader]:
            thread.start()
        for thread in setters:
            thread.join()
        finished.set()
        reader.join()
        self.assertEqual(failures, [])
        self.assertEqual(damaged, [])
        self.assertIn(self.document("scaling")["percent"], (100, 175))
        self.assertEqual(self.ramp(), ramp)
        self.assertEqual(sorted(os.listdir(self.state_folder)),
                         ["machine.json", "machine.json.lock", "original-ramp.json"])

    def test_a_preview_holds_the_lock_only_briefly(self):
        self.default_machine()
        before = self.ramp()
        preview = subprocess.Popen(
            [ZENTOR, "--library", LIBRARY, "gamma", "preview", "--all", "2", "--seconds", "60"],
            env=dict(os.environ, XDG_STATE_HOME=self.folder.name), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        try:
            # Said once the previewed ramp is saved.
            self.assertTrue(preview.stdout.readline().startswith("previewing gamma 2 2 2"))
            self.assertNotEqual(self.ramp(), before)
            self.run_zentor("scaling", "set", "150", check=0)
            self.assertIsNone(preview.poll())
        finally:
            preview.send_signal(signal.SIGINT)  # Ctrl+C ends it early
            out, err = preview.communicate(timeout=30)
        self.assertEqual(preview.returncode, 0, err)
        self.assertEqual(out, "the gamma ramp in force before is back\n")
        self.assertEqual(self.ramp(), before)
        # The change made meanwhile stays.
        self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 1)

    def test_a_planted_name_beside_the_file_is_not_written_through(self):
        self.default_machine()
        elsewhere = os.path.join(self.folder.name, "elsewhere")
        with open(elsewhere, "w", encoding="utf-8") as file:
            file.write("untouched")
        os.symlink(elsewhere, self.state_file + ".new")
        self.run_zentor("scaling", "set", "150", check=0)
        with open(elsewhere, encoding="utf-8") as file:
            self.assertEqual(file.read(), "untouched")
        self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 1)
        self.assertFalse(os.path.islink(self.state_file))

    def test_a_held_lock_is_waited_for_then_named(self):
        self.default_machine()
        lock = os.path.join(self.state_folder, "machine.json.lock")
        with open(lock, "a", encoding="utf-8") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            # Released while zentor waits: the change goes through.
            threading.Timer(0.5, fcntl.flock, (held, fcntl.LOCK_UN)).start()
            self.run_zentor("scaling", "set", "150", check=0)
            fcntl.flock(held, fcntl.LOCK_EX)
            start = time.monotonic()
            done = self.run_zentor("scaling", "set", "175")
            waited = time.monotonic() - start
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"cannot lock {lock}: process {os.getpid()} (", done.stderr)
        self.assertIn(") has held it for 10 s\n", done.stderr)
        self.assertGreater(waited, 9)
        self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 1)


class Output(ZentorTest):
    def test_a_name_cut_inside_a_character(self):
        machine = self.default_machine()
        # The name field holds 63 bytes: it ends inside the "é".
        machine["nvidia"]["gpus"][0]["full_name"] = "G" * 62 + "é"
        self.write_machine(machine)
        self.assertEqual(self.document("gpu")["gpus"][0]["name"], "G" * 62 + "\ufffd")
        self.assertEqual(self.document("status")["gpu"]["gpus"][0]["name"], "G" * 62 + "\ufffd")
        self.assertIn("GPU 0: " + "G" * 62, self.run_zentor("gpu", check=0).stdout)

    def test_control_characters_in_names_are_escaped(self):
        machine = self.default_machine()
        machine["nvidia"]["gpus"][0]["full_name"] = "Evil\x1b[2J\nGPU\u0085"
        machine["paths"][0]["friendly_name"] = "Panel\x1b]0;owned\x07\n"
        self.write_machine(machine)
        cases = [
            (["gpu"], "stdout", "GPU 0: Evil\\x1b[2J\\x0aGPU\\u0085\n"),
            (["status"], "stdout", "GPU 0: Evil\\x1b[2J\\x0aGPU\\u0085\n"),
            (["scaling", "set", "150"], "stdout",
             "Monitor=Panel\\x1b]0;owned\\x07\\x0a(internal display)\n"),
            (["--json", "scaling", "set", "175"], "stderr",
             "Monitor=Panel\\x1b]0;owned\\x07\\x0a(internal display)\n"),
        ]
        for args, stream, line in cases:
            with self.subTest(args=args):
                done = self.run_zentor(*args, check=0)
                text = getattr(done, stream)
                self.assertIn(line, text)
                for control in "\x1b\x07\x85":
                    self.assertNotIn(control, done.stdout + done.stderr)
        # JSON escapes them its own way.
        self.assertEqual(self.document("gpu")["gpus"][0]["name"], "Evil\x1b[2J\nGPU\u0085")

    def test_floats_in_their_shortest_text(self):
        document = self.document("gamma", "set", "--all", "1.3", "--brightness", "0.9")
        self.assertEqual(document["setting"],
                         {"red": 1.3, "green": 1.3, "blue": 1.3, "brightness": 0.9})
        done = self.run_zentor("gamma", "set", "1.1", "0.7", "2.2", "0.123456789", check=0)
        self.assertTrue(done.stdout.startswith(
            "gamma ramp set: gamma 1.1 0.7 2.2, brightness 0.12345679\n"), done.stdout)

    def test_watch_holds_constant_memory(self):
        def peak_kib(samples):
            # GNU time's own fork carries little, where Python's would carry
            # all of Python into the figure.
            report = os.path.join(self.folder.name, "peak")
            # Under AddressSanitizer freed memory is held back on purpose.
            sanitizer = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
            self.run_zentor("gpu", "--watch", "--interval", "0.000001", "--count", str(samples),
                            prefix=["/usr/bin/time", "-f", "%M", "-o", report, "env",
                                    f"ASAN_OPTIONS={sanitizer}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=0)
            with open(report, encoding="utf-8") as file:
                return int(file.read().split()[-1])

        # A record of every call would grow by some 8 MiB over these samples.
        self.assertLess(peak_kib(40000) - peak_kib(2000), 2048)


def main():
    global ZENTOR, LIBRARY, FOREIGN_LIBRARY, SIMULATED_MACHINE, VERSION
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zentor", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--foreign-library", required=True)
    parser.add_argument("--simulated-machine", required=True)
    parser.add_argument("--version", required=True)
    args, rest = parser.parse_known_args()
    ZENTOR, FOREIGN_LIBRARY = os.path.abspath(args.zentor), os.path.abspath(args.foreign_library)
    LIBRARY = os.path.abspath(args.library)
    SIMULATED_MACHINE = os.path.abspath(args.simulated_machine)
    VERSION = args.version
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
