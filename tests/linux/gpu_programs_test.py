#!/usr/bin/env python3
"""zentor's GPU commands and the Python binding's GPU example, run as a user
runs them, over the Linux library and the project's stand-in NVML (found
through LD_LIBRARY_PATH, as the driver's own library would be found).

Usage: gpu_programs_test.py --zentor PROGRAM --library LIBRARY --stand-in FOLDER
                            [--python-binding FOLDER] [unittest options]
Without --python-binding the binding's example is not among the tests.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import unittest

ZENTOR = None
LIBRARY = None
STAND_IN = None  # the folder of the stand-in libnvidia-ml.so.1
PYTHON_BINDING = None  # bindings/python


def environment(folder, nvml, script=None):
    """The environment of a run: the stand-in on the loader's path or none,
    its script, and state kept in the test's folder."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("LD_LIBRARY_PATH", "ZENTOR_FAKE_NVML", "PYTHONPATH")}
    env["XDG_STATE_HOME"] = folder
    if nvml:
        env["LD_LIBRARY_PATH"] = STAND_IN
    if script is not None:
        env["ZENTOR_FAKE_NVML"] = script
    return env


class GpuPrograms(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def zentor(self, *args, nvml=True, script=None):
        return subprocess.run([ZENTOR, "--library", LIBRARY] + list(args),
                              env=environment(self.folder, nvml, script),
                              capture_output=True, text=True, timeout=30)

    def test_gpu_reports_every_gpu_of_the_driver(self):
        done = self.zentor("gpu")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        self.assertTrue(done.stdout.startswith(
            "NVIDIA GPUs: 3\n"
            "GPU 0: NVIDIA GeForce RTX 4090\n"
            "  cores: 16384\n"
            "  dedicated video memory: 24576 MiB\n"
            "  available video memory: 24204 MiB\n"  # less the 372 MiB the driver reserves
            "  utilisation: 41 %\n"), done.stdout)
        document = json.loads(self.zentor("--json", "gpu").stdout)
        self.assertEqual([(gpu["index"], gpu["cores"], gpu["dedicated_video_memory_kib"])
                          for gpu in document["gpus"]],
                         [(0, 16384, 25165824), (1, 18176, 50331648), (2, 1280, 16777216)])
        # Cut to the short string on a character boundary: no replacement
        # character where the cut fell inside one.
        self.assertEqual(document["gpus"][2]["name"],
                         "NVIDIA A2 Tensor Core GPU, whose name meets the cut at a sign ")

    def test_gpu_watch_reads_the_driver_at_each_sample(self):
        done = self.zentor("--json", "gpu", "--watch", "--count", "3", "--interval", "0.01",
                           script="util0=12,34,56")
        self.assertEqual(done.returncode, 0, done.stderr)
        samples = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual([(s["sample"], s["utilization_percent"]) for s in samples],
                         [(1, 12), (2, 34), (3, 56)])
        text = self.zentor("gpu", "--watch", "--count", "3", "--interval", "0.01").stdout
        self.assertEqual(len(text.splitlines()), 3)
        self.assertIn("GPU 0  utilisation 41 %  available video memory 24204 MiB\n", text)

    def test_refusals_are_said_in_words(self):
        # NVML missing, and present with no kernel driver (none is loaded on
        # this machine): zentor says which.
        cases = [
            ({"nvml": False}, "no NVIDIA driver is installed (status -2), because NVML "
                              "(libnvidia-ml.so.1, which the NVIDIA driver installs) can't be "
                              "loaded\n"),
            # The words say it already: said once.
            ({"script": "nvmlInit_v2=9"}, "the NVIDIA kernel driver isn't loaded (no NVIDIA GPU "
                                          "was found) (status -6)\n"),
            ({"script": "nvmlInit_v2=4"}, "this user may not use the NVIDIA driver (status -137)"),
            ({"script": "nvmlDeviceGetCount_v2=15"}, "the NVIDIA GPUs can't be enumerated"),
        ]
        for options, message in cases:
            for args in (["gpu"], ["gpu", "--watch", "--count", "3"]):
                with self.subTest(args=args, message=message):
                    done = self.zentor(*args, **options)
                    self.assertEqual(done.returncode, 1, done.stdout)
                    self.assertIn(message, done.stderr)
        document = json.loads(self.zentor("--json", "status", script="nvmlInit_v2=9").stdout)
        self.assertEqual(document["gpu"]["reason"], "the NVIDIA kernel driver isn't loaded")
        done = self.zentor("gpu", script="gpus=0")
        self.assertEqual((done.returncode, done.stdout), (0, "NVIDIA GPUs: 0\n"))

    def test_the_python_bindings_gpu_example(self):
        sys.path.insert(0, os.path.join(PYTHON_BINDING, "tests"))
        from readme_examples import examples
        example = next(text for text in examples() if "zo.gpus()" in text)
        for nvml, expected in ((True, ["GPU 0: NVIDIA GeForce RTX 4090, 16384 cores",
                                       "  busy 41 %"]),
                               (False, ["the NVIDIA driver interface is not available: "
                                        "no NVIDIA driver is installed (status -2)"])):
            with self.subTest(nvml=nvml):
                env = environment(self.folder, nvml)
                env["PYTHONPATH"] = os.path.join(PYTHON_BINDING, "src")
                env["ZENTOR_OPTIMIZER_LIBRARY"] = LIBRARY
                done = subprocess.run([sys.executable, "-c", example], env=env,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = done.stdout.splitlines()
                for line in expected:
                    self.assertTrue(any(l.startswith(line) for l in lines), done.stdout)


def main():
    global ZENTOR, LIBRARY, STAND_IN, PYTHON_BINDING
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zentor", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--stand-in", required=True)
    parser.add_argument("--python-binding")
    args, rest = parser.parse_known_args()
    ZENTOR, LIBRARY, STAND_IN, PYTHON_BINDING = (args.zentor, args.library, args.stand_in,
                                                 args.python_binding)
    if PYTHON_BINDING is None:
        del GpuPrograms.test_the_python_bindings_gpu_example
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
