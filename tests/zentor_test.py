#!/usr/bin/env python3
"""zentor, the real program, over the simulated machine.

Each test gets a state folder of its own (XDG_STATE_HOME), so the machine
zentor meets is the default one or one the test wrote.

Usage: zentor_test.py --zentor PROGRAM --foreign-library LIBRARY [unittest options]
"""
import argparse
import copy
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ZENTOR = None
FOREIGN_LIBRARY = None  # a shared library with none of the exports


class ZentorTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.state_file = os.path.join(self.folder.name, "zentor", "machine.json")

    def run_zentor(self, *args, check=None):
        env = dict(os.environ, XDG_STATE_HOME=self.folder.name)
        done = subprocess.run([ZENTOR] + list(args), env=env, capture_output=True,
                              text=True, timeout=30)
        if check is not None:
            self.assertEqual(done.returncode, check, f"zentor {' '.join(args)}: {done.stderr}")
        return done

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
        """The default machine, as zentor saves it on a first run."""
        self.run_zentor("--version", check=0)
        self.run_zentor("gpu", check=0)
        return self.machine()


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
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.run_zentor(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(done.stdout, "")
        # Nothing ran: not even the machine was restored and kept.
        self.assertFalse(os.path.exists(self.state_file))

    def test_help_and_version(self):
        self.assertEqual(self.run_zentor("--version", check=0).stdout.strip(), "zentor 1.0.0")
        for args, mentions in [([], "scaling"), (["gamma", "set"], "BRIGHTNESS"),
                               (["gpu"], "--watch"), (["scaling", "set"], "PERCENT")]:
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
        full = self.run_zentor("gamma", "--full", check=0).stdout.splitlines()
        self.assertEqual(full[-1].split(), ["255", "65535", "65535", "65535"])
        self.assertEqual(len([row for row in full if row.split()[0].isdigit()]), 256)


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

    def test_damaged_or_missing_state_starts_the_default_machine(self):
        cases = [
            ("missing", None, "no machine state"),
            ("not json", "{ not json", "damaged"),
            ("wrong type", '{"version": 1, "nvidia": 3}', "damaged"),
            ("out of range", None, "out of range"),
        ]
        for name, text, warning in cases:
            with self.subTest(name):
                if os.path.exists(self.state_file):
                    os.remove(self.state_file)
                if name == "out of range":
                    machine = self.default_machine()
                    machine["monitor"]["ramp"][5] = 70000
                    text = json.dumps(machine)
                if text is not None:
                    self.write_machine_text(text)
                done = self.run_zentor("--json", "gpu", check=0)
                self.assertIn(warning, done.stderr)
                self.assertEqual(json.loads(done.stdout)["gpus"][0]["name"],
                                 "NVIDIA GeForce RTX 4060 Laptop GPU")
                # The run leaves a sound file behind.
                self.assertEqual(self.machine()["monitor"]["ramp"][5], 5 * 257)

    def write_machine_text(self, text):
        os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
        with open(self.state_file, "w", encoding="utf-8") as file:
            file.write(text)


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


def main():
    global ZENTOR, FOREIGN_LIBRARY
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zentor", required=True)
    parser.add_argument("--foreign-library", required=True)
    args, rest = parser.parse_known_args()
    ZENTOR, FOREIGN_LIBRARY = os.path.abspath(args.zentor), os.path.abspath(args.foreign_library)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
