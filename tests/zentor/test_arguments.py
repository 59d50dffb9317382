#!/usr/bin/env python3
"""zentor's command line: what it takes, what it refuses, its help."""
import copy
import json
import os

import zentor_case
from zentor_case import ZentorTest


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
            # One given with --all is most likely a brightness.
            (["gamma", "set", "--all", "1.2", "0.9"],
             "--all takes one gamma, for all three channels; give the brightness with "
             "--brightness B"),
            (["gamma", "set", "--all", "1", "2", "2", "2"], "--all takes one gamma"),
            # "--" ends the options: what follows is the command and its operands.
            (["--", "gamma", "set", "--all", "1.5"],
             "RED: must be a positive finite number, not '--all'"),
            (["--", "bogus"], "bogus"),
            (["gamma", "--", "set", "--all"], "RED: must be a positive finite number"),
            (["--library", "", "status"], "--library: an empty name names no library"),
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
            (["gamma", "preview", "--all", "2", "--full"], "--full: gamma preview, gamma hold"),
            (["gamma", "hold", "--all", "2", "--full"], "--full: gamma preview, gamma hold"),
            (["gamma", "hold", "--all", "2", "--interval", "0"], "--interval: must be a number"),
            (["gamma", "hold", "1", "1"], "RED GREEN BLUE"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.run_zentor(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(done.stdout, "")
        # Nothing ran: not even the machine was restored and kept.
        self.assertFalse(os.path.exists(self.state_file))

    def test_after_a_double_dash_the_command_runs_with_its_operands(self):
        self.default_machine()
        chart = os.path.join(self.folder.name, "-chart.svg")
        cases = [
            (["--", "scaling"], "built-in display scaling: 125 %\n"),
            (["--json", "--", "scaling"], '{"percent":125}\n'),
            (["gamma", "set", "--", "1", "1", "1"], "gamma ramp set: gamma 1 1 1, brightness 1\n"),
            (["--", "gamma", "plot", chart], f"wrote {chart}: the captured gamma ramp\n"),
        ]
        for args, starts in cases:
            with self.subTest(args=args):
                done = self.run_zentor(*args, check=0)
                self.assertTrue(done.stdout.startswith(starts), done.stdout)
        self.assertTrue(os.path.exists(chart))

    def test_the_largest_float_is_a_finite_gamma(self):
        document = self.document("gamma", "set", "--all", "3.4028235e38")
        self.assertEqual(document["setting"]["red"], 3.4028235e38)

    def test_numbers_are_decimal(self):
        # A leading zero is a digit, not an octal prefix.
        for percent, held in [("0150", 150), ("0310", 225), ("08", 100)]:
            with self.subTest(percent=percent):
                self.assertEqual(self.document("scaling", "set", percent),
                                 {"requested": int(percent), "accepted": True, "percent": held})
        done = self.run_zentor("gpu", "--watch", "--count", "010", "--interval", "0.001", check=0)
        self.assertEqual(len(done.stdout.splitlines()), 10)

    def test_help_and_version(self):
        self.assertEqual(self.run_zentor("--version", check=0).stdout.strip(), f"zentor {zentor_case.VERSION}")
        for args, mentions in [([], "scaling"), (["gamma", "set"], "BRIGHTNESS"),
                               (["gamma"], "reset"), (["gpu"], "--watch"),
                               (["scaling", "set"], "PERCENT"),
                               # Where zentor looks when nothing is beside it.
                               ([], "or in an install tree the one in ../lib")]:
            with self.subTest(args=args):
                self.assertIn(mentions, self.run_zentor(*args, "--help", check=0).stdout)

    def test_every_help_says_where_things_are_kept_and_how_a_run_ends(self):
        commands = [[], ["status"], ["gpu"], ["gamma"], ["gamma", "set"], ["gamma", "reset"],
                    ["gamma", "preview"], ["gamma", "hold"], ["gamma", "plot"], ["scaling"],
                    ["scaling", "set"]]
        for args in commands:
            with self.subTest(args=args):
                text = " ".join(self.run_zentor(*args, "--help", check=0).stdout.split())
                for words in ("--json", "--library", "Exit status: 0 done, 1 refused",
                              "2 bad input", "$XDG_STATE_HOME/zentor/", "~/.local/state/zentor/",
                              "ZENTOR_SIM_STATE"):
                    self.assertIn(words, text)
        for args, usage in [(["gamma", "set"], "zentor gamma set RED GREEN BLUE [BRIGHTNESS]"),
                            (["gamma", "set"], "zentor gamma set --all GAMMA [--brightness B]"),
                            (["gamma", "preview"],
                             "zentor gamma preview RED GREEN BLUE [BRIGHTNESS] [--seconds S]"),
                            (["gamma", "hold"],
                             "zentor gamma hold --all GAMMA [--brightness B] [--interval S]"),
                            (["gamma", "plot"], "zentor gamma plot FILE [RED GREEN BLUE")]:
            with self.subTest(usage=usage):
                self.assertIn(usage, self.run_zentor(*args, "--help", check=0).stdout)

    def test_refusals_exit_1_in_words(self):
        machine = self.default_machine()
        no_driver = copy.deepcopy(machine)
        no_driver["nvidia"]["driver_installed"] = False
        external_only = copy.deepcopy(machine)
        external_only["paths"] = [p for p in machine["paths"]
                                  if p["output_technology"] != -0x80000000]
        fifo = os.path.join(self.folder.name, "fifo.so")
        os.mkfifo(fifo)
        refused_scaling = copy.deepcopy(machine)
        refused_scaling["paths"][0]["scaling"]["set_fails"] = True
        cases = [
            (machine, ["gpu", "--index", "1"], "there is no GPU 1"),
            (no_driver, ["gpu"], "no NVIDIA driver is installed (status -2)"),
            (no_driver, ["gpu", "--watch", "--count", "1"], "no NVIDIA driver is installed"),
            (machine, ["--library", zentor_case.FOREIGN_LIBRARY, "gpu"],
             "has no export ZentorNV_Initialize"),
            (machine, ["--library", zentor_case.FOREIGN_LIBRARY, "gamma"], "has no export initMainGAMMARAMP"),
            (machine, ["--library", zentor_case.FOREIGN_LIBRARY, "scaling"], "has no export grabMainScreen"),
            (machine, ["--library", os.path.join(self.folder.name, "none.so"), "status"],
             "cannot load"),
            # Never waited on.
            (machine, ["--library", fifo, "status"], f"cannot load {fifo}: not a regular file"),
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


if __name__ == "__main__":
    zentor_case.main()
