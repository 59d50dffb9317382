#!/usr/bin/env python3
"""However a run ends: signals during a preview, runs killed outright, and
what a later run tidies after them."""
import os
import random
import signal
import subprocess
import time

import zentor_case
from zentor_case import ZentorTest


class RunEnds(ZentorTest):
    def test_a_signal_ends_a_preview_with_the_ramp_put_back(self):
        self.default_machine()
        before = self.ramp()
        for sent in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sent.name):
                preview = self.start_zentor("gamma", "preview", "--all", "2", "--seconds", "60",
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertTrue(preview.stdout.readline().startswith("previewing"))
                self.assertNotEqual(self.ramp(), before)
                preview.send_signal(sent)
                out, err = preview.communicate(timeout=30)
                self.assertEqual(preview.returncode, 0, err)
                self.assertEqual(out, "the gamma ramp in force before is back\n")
                self.assertEqual(self.ramp(), before)

    def test_a_later_change_removes_what_killed_runs_left(self):
        self.default_machine()
        self.run_zentor("gamma", "set", "--all", "1.1", check=0)
        # Runs killed at any point, a save's own file among what they leave.
        for _ in range(40):
            run = self.start_zentor(*random.choice([["gamma", "set", "--all", "1.01"],
                                                   ["scaling", "set", "150"],
                                                   ["gamma", "preview", "--all", "2",
                                                    "--seconds", "0.01"]]),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(random.uniform(0, 0.02))
            run.kill()
            run.wait()
        planted = [self.way_back + ".tmp-0123456789abcdef", self.state_file + ".tmp-fedcba98",
                   os.path.join(self.state_folder, "preview.json.tmp-00")]
        for path in planted:
            with open(path, "w", encoding="utf-8") as file:
                file.write("{")
        damaged = self.state_file + ".damaged-20260101T000000Z"
        with open(damaged, "w", encoding="utf-8") as file:
            file.write("kept for the user")
        for args in (["gamma", "set", "--all", "1"], ["scaling", "set", "125"]):
            self.run_zentor(*args, check=0)
        leftovers = [name for folder in (self.state_folder, self.machine_folder)
                     for name in os.listdir(folder) if ".tmp-" in name]
        self.assertEqual(leftovers, [])
        self.assertTrue(os.path.exists(damaged))

    def test_a_leftover_that_cant_be_removed_is_told_and_the_change_goes_on(self):
        self.default_machine()
        # Not a file a save leaves, and not removable as one.
        stray = [self.way_back + ".tmp-folder", self.state_file + ".tmp-folder"]
        for folder in stray:
            os.makedirs(os.path.join(folder, "inside"))
        cases = [
            (["gamma", "set", "--all", "1.2"], [f"zentor: warning: cannot remove {stray[0]}: "
                                               "it is a folder, which no save leaves\n"]),
            (["scaling", "set", "150"], [f"zentor: warning: cannot remove {stray[0]}",
                                         f"simulated machine: cannot remove {stray[1]}: it is "
                                         "a folder, which no save leaves\n"]),
        ]
        for args, warnings in cases:
            with self.subTest(args=args):
                done = self.run_zentor(*args)
                self.assertEqual(done.returncode, 0, done.stderr)
                for warning in warnings:
                    self.assertIn(warning, done.stderr)
        self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 1)
        self.assertNotEqual(self.ramp(), zentor_case.linear_ramp())


if __name__ == "__main__":
    zentor_case.main()
