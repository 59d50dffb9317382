#!/usr/bin/env python3
"""However a run ends: signals during a preview, runs killed outright, and
what a later run tidies after them."""
import os
import random
import signal
import subprocess
import time

import json

import zentor_case
from zentor_case import SIMULATED_SCREEN, ZentorTest, flat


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

    def start_over(self, machine):
        self.write_machine(machine)
        for path in (self.way_back, os.path.join(self.state_folder, "preview.json")):
            if os.path.exists(path):
                os.unlink(path)

    def once_the_ramp_is_not(self, ramp, run):
        """Waits until the machine's ramp differs from `ramp`, as fast as the
        file can be read: the moment a change has just landed."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and run.poll() is None:
            try:
                if self.ramp() != ramp:
                    return True
            except (OSError, ValueError):
                pass
        return False

    def test_a_plot_interrupted_at_any_moment_leaves_no_ramp_behind(self):
        machine = self.default_machine()
        before = self.ramp()
        chart = os.path.join(self.folder.name, "ramp.svg")
        for sent in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP] * 10:
            with self.subTest(signal=sent.name):
                self.start_over(machine)
                plot = self.start_zentor("gamma", "plot", chart, "--all", "2",
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                # Right as the plot's ramp lands, or at a moment before or after.
                if random.random() < 0.7:
                    self.once_the_ramp_is_not(before, plot)
                else:
                    time.sleep(random.uniform(0, 0.03))
                plot.send_signal(sent)
                _, err = plot.communicate(timeout=30)
                self.assertIn(plot.returncode, (0, 1, -sent), err)
                self.assertEqual(self.ramp(), before, err)
                self.assertFalse(os.path.exists(os.path.join(self.state_folder, "preview.json")))

    def test_a_preview_killed_at_any_moment_is_built_past(self):
        machine = self.default_machine()
        self.run_zentor("gamma", "set", "--all", "1.5", check=0)
        expected = self.ramp()
        for _ in range(20):
            self.start_over(machine)
            preview = self.start_zentor("gamma", "preview", "--all", "3", "--seconds", "30",
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if random.random() < 0.7:
                self.once_the_ramp_is_not(self.ramp(), preview)
            else:
                time.sleep(random.uniform(0, 0.03))
            preview.kill()
            preview.wait()
            # Whenever it died, the set builds on the ramp from before it.
            self.run_zentor("gamma", "set", "--all", "1.5", check=0)
            self.assertEqual(self.ramp(), expected)

    def test_a_preview_record_of_a_run_that_died_on_its_way(self):
        machine = self.default_machine()
        self.run_zentor("gamma", "set", "--all", "1.5", check=0)
        expected = self.ramp()
        underneath = json.loads(zentor_case.kept_ramps((SIMULATED_SCREEN, [
            machine["monitor"]["ramp"][0:256], machine["monitor"]["ramp"][256:512],
            machine["monitor"]["ramp"][512:768]])))["screens"][0]["ramp"]
        previewed = [[min(65535, 300 * i) for i in range(256)]] * 3
        for shown in (None, dict(zip(("red", "green", "blue"), previewed))):
            with self.subTest(recorded=shown is not None):
                self.start_over(dict(machine, monitor=dict(machine["monitor"],
                                                           ramp=flat(previewed))))
                with open(os.path.join(self.state_folder, "preview.json"), "w",
                          encoding="utf-8") as file:
                    json.dump({"screens": [dict(SIMULATED_SCREEN, owner="0123", shown=shown,
                                                underneath=underneath)]}, file)
                self.run_zentor("gamma", "set", "--all", "1.5", check=0)
                self.assertEqual(self.ramp(), expected)
                self.assertFalse(os.path.exists(os.path.join(self.state_folder, "preview.json")))

    def test_a_preview_that_cant_keep_its_record_shows_nothing(self):
        self.default_machine()
        self.run_zentor("gamma", "set", "--all", "1.2", check=0)  # the way back, kept
        before = self.ramp()
        self.open_to_all()
        os.chmod(self.machine_folder, 0o777)
        os.chmod(self.state_file, 0o666)
        chart = os.path.join(self.folder.name, "charts")
        os.makedirs(chart, mode=0o777)
        os.chmod(chart, 0o777)
        os.chmod(self.state_folder, 0o555)
        self.addCleanup(os.chmod, self.state_folder, 0o755)
        for args in (["gamma", "preview", "--all", "2", "--seconds", "0.01"],
                     ["gamma", "hold", "--all", "2"],
                     ["gamma", "plot", os.path.join(chart, "p.svg"), "--all", "2"]):
            with self.subTest(args=args):
                done = self.run_unprivileged(*args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("preview.json", done.stderr)
                self.assertIn("Permission denied; nothing was shown\n", done.stderr)
                self.assertEqual(self.ramp(), before)
        # The same runs with a folder they may write show their ramp.
        os.chmod(self.state_folder, 0o777)
        done = self.run_unprivileged("--json", "gamma", "preview", "--all", "2", "--seconds",
                                     "0.01")
        self.assertEqual(json.loads(done.stdout)["restored"], True, done.stderr)

    def test_a_hold_keeps_its_ramp_until_a_signal(self):
        self.default_machine()
        before = self.ramp()
        for sent in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sent.name):
                hold = self.start_zentor("gamma", "hold", "--all", "2", "--interval", "0.05",
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(hold.stdout.readline(),
                                 "holding gamma 2 2 2, brightness 1 until Ctrl+C (the screen is "
                                 "checked every 0.05 s)\n")
                held = self.ramp()
                self.assertNotEqual(held, before)
                # Another program's ramp: the hold puts its own back.
                machine = self.machine()
                machine["monitor"]["ramp"] = flat([[min(65535, 300 * i) for i in range(256)]] * 3)
                self.write_machine(machine, self.state_file + ".new")
                os.replace(self.state_file + ".new", self.state_file)
                self.assertEqual(hold.stdout.readline(),
                                 "the gamma ramp was changed under the hold; the held ramp is "
                                 "back\n")
                self.assertEqual(self.ramp(), held)
                time.sleep(0.2)
                self.assertIsNone(hold.poll())
                hold.send_signal(sent)
                out, err = hold.communicate(timeout=30)
                self.assertEqual(hold.returncode, 0, err)
                self.assertEqual(out, "the gamma ramp in force before is back\n")
                self.assertEqual(self.ramp(), before)

    def test_a_change_of_another_run_ends_a_hold_and_stays(self):
        machine = self.default_machine()
        self.run_zentor("gamma", "set", "--all", "1.5", check=0)
        expected = self.ramp()
        self.start_over(machine)
        hold = self.start_zentor("--json", "gamma", "hold", "--all", "2", "--interval", "0.05",
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.3)
        self.assertIsNone(hold.poll())
        self.run_zentor("gamma", "set", "--all", "1.5", check=0)
        out, err = hold.communicate(timeout=30)
        self.assertEqual(hold.returncode, 0, err)
        document = json.loads(out)
        self.assertEqual((document["changed_during_hold"], document["interrupted"],
                          document["reapplied"]), (True, False, 0))
        self.assertEqual(self.ramp(), expected)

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
