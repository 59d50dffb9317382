#!/usr/bin/env python3
"""Runs that overlap: one machine, every change kept, the lock waited for."""
import fcntl
import json
import os
import signal
import subprocess
import threading
import time

import zentor_case
from zentor_case import ZentorTest, own_lines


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
                if done.returncode != 0 or own_lines(done.stderr):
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
        self.assertEqual(sorted(os.listdir(self.state_folder)), ["original-ramp.json", "zentor.lock"])
        self.assertEqual(sorted(os.listdir(self.machine_folder)),
                         ["machine.json", "machine.json.lock"])

    def test_a_preview_holds_the_lock_only_briefly(self):
        self.default_machine()
        before = self.ramp()
        preview = self.start_zentor("gamma", "preview", "--all", "2", "--seconds", "60",
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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

    def start_over(self, machine):
        """The machine as it was, and no way back kept."""
        self.write_machine(machine)
        if os.path.exists(self.way_back):
            os.unlink(self.way_back)

    def previewing(self, *args):
        """A preview started, once its ramp is on the screen."""
        preview = self.start_zentor("gamma", "preview", *args, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        self.assertTrue(preview.stdout.readline().startswith("previewing gamma"))
        return preview

    def ended(self, preview):
        out, err = preview.communicate(timeout=30)
        self.assertEqual(preview.returncode, 0, err)
        return out

    def test_a_preview_keeps_what_changed_during_it(self):
        machine = self.default_machine()
        kept = "the gamma ramp was changed during the preview and is kept\n"
        back = "the gamma ramp in force before is back\n"
        # Each case: the changes alone, then the same with previews around them.
        cases = [
            ("a set", [["gamma", "set", "--all", "1.5"]], [(("--all", "3"), kept)]),
            ("a reset", [["gamma", "set", "--all", "2"], ["gamma", "reset"]],
             [(("--all", "3"), kept)]),
            ("a second preview", [], [(("--all", "3"), kept), (("--all", "1.5"), back)]),
        ]
        for name, changes, previews in cases:
            with self.subTest(name):
                self.start_over(machine)
                for args in changes:
                    self.run_zentor(*args, check=0)
                expected = self.ramp()

                self.start_over(machine)
                # The first change before the previews, the others during them.
                for args in changes[:-1]:
                    self.run_zentor(*args, check=0)
                running = [self.previewing(*setting, "--seconds", "30")
                           for setting, _ in previews]
                for args in changes[-1:]:
                    self.run_zentor(*args, check=0)
                for preview, (_, said) in zip(running, previews):
                    preview.send_signal(signal.SIGINT)
                    self.assertEqual(self.ended(preview), said)
                self.assertEqual(self.ramp(), expected)

    def test_a_refused_change_during_a_preview_changes_nothing(self):
        self.default_machine()
        before = self.ramp()
        for args in (["gamma", "set", "--all", "1", "--brightness", "0"],
                     ["gamma", "preview", "--all", "1", "--brightness", "0", "--seconds", "0.01"]):
            with self.subTest(args=args):
                preview = self.previewing("--all", "3", "--seconds", "30")
                shown = self.ramp()
                done = self.run_zentor(*args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("the display did not take the ramp", done.stderr)
                self.assertEqual(self.ramp(), shown)
                preview.send_signal(signal.SIGINT)
                self.assertEqual(self.ended(preview), "the gamma ramp in force before is back\n")
                self.assertEqual(self.ramp(), before)

    def test_what_is_kept_of_one_screen_is_never_offered_to_another(self):
        machine = self.default_machine()
        # Two machines, one state folder: the monitors differ by name.
        first = [[int(65535 * (i / 255) ** 0.8) for i in range(256)]] * 3
        second = [[int(65535 * (i / 255) ** 1.3) for i in range(256)]] * 3
        other_file = os.path.join(self.machine_folder, "other.json")
        other = dict(machine, monitor=dict(machine["monitor"], device_name="\\\\.\\DISPLAY2",
                                           ramp=zentor_case.flat(second)))
        self.write_machine(other, other_file)
        self.write_machine(dict(machine, monitor=dict(machine["monitor"],
                                                      ramp=zentor_case.flat(first))))
        on_other = {"ZENTOR_SIM_STATE": other_file}

        def other_ramp():
            with open(other_file, encoding="utf-8") as file:
                entries = json.load(file)["monitor"]["ramp"]
            return [entries[0:256], entries[256:512], entries[512:768]]

        self.run_zentor("gamma", "set", "--all", "1.5", check=0)
        # The other screen has no way back of its own: a linear ramp.
        reset = self.run_zentor("--json", "gamma", "reset", check=0, env=on_other)
        self.assertEqual(json.loads(reset.stdout)["ramp_kept"], False)
        self.assertEqual(other_ramp(), zentor_case.linear_ramp())
        # A preview on one screen and a set on the other: each keeps its own.
        self.write_machine(other, other_file)
        preview = self.previewing("--all", "3", "--seconds", "30")
        self.run_zentor("gamma", "set", "--all", "2", check=0, env=on_other)
        self.run_zentor("gamma", "reset", check=0, env=on_other)
        self.assertEqual(other_ramp(), second)
        preview.send_signal(signal.SIGINT)
        self.assertEqual(self.ended(preview), "the gamma ramp in force before is back\n")
        self.run_zentor("gamma", "reset", check=0)
        self.assertEqual(self.ramp(), first)

    def test_sets_interleaved_with_previews_end_where_the_sets_end(self):
        machine = self.default_machine()
        runs = 40
        for _ in range(runs):
            self.run_zentor("gamma", "set", "--all", "1.02", check=0)
        expected = self.ramp()
        self.start_over(machine)
        failures = []

        def repeat(args):
            for _ in range(runs):
                done = self.run_zentor(*args)
                if done.returncode != 0:
                    failures.append((args, done.stderr))

        threads = [threading.Thread(target=repeat, args=(args,)) for args in
                   (["gamma", "set", "--all", "1.02"],
                    ["gamma", "preview", "--all", "0.5", "--seconds", "0.01"])]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        self.assertEqual(self.ramp(), expected)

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

    def test_many_runs_at_once_are_each_served(self):
        self.default_machine()
        # Hundreds started at once by a shell's loop of `&`: each is served
        # as the lock frees up, none gives up.
        loop = ('for i in $(seq "$0"); do "$@" scaling set $((100 + i % 2 * 75)) >/dev/null'
                ' || echo "failed $?" & done; wait')
        done = subprocess.run(["bash", "-c", loop, "300"] + self.command([]),
                              env=self.environment(), capture_output=True, text=True,
                              timeout=300)
        self.assertEqual(done.stdout, "")
        self.assertEqual(own_lines(done.stderr), "")
        self.assertIn(self.document("scaling")["percent"], (100, 175))

    def test_a_held_lock_is_waited_for_then_named(self):
        self.default_machine()
        lock = self.lock
        shortened = {"ZENTOR_TEST_LOCK_WAIT_MS": "1500"}
        with open(lock, "a", encoding="utf-8") as held:
            fcntl.lockf(held, fcntl.LOCK_EX)
            # Released while zentor waits: the change goes through.
            threading.Timer(0.5, fcntl.lockf, (held, fcntl.LOCK_UN)).start()
            self.run_zentor("scaling", "set", "150", check=0, env=shortened)
            fcntl.lockf(held, fcntl.LOCK_EX)
            done = self.run_zentor("scaling", "set", "175", env=shortened)
            # Each holder marks the lock as it takes it: one after another.
            busy = self.start_zentor("scaling", "set", "175", stderr=subprocess.PIPE,
                                     env=shortened)
            time.sleep(0.5)
            os.utime(lock)
            _, busy_said = busy.communicate(timeout=30)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr,
                         f"zentor: cannot lock {lock}: process {os.getpid()} "
                         f"({' '.join(own_command_line())}) has held it for 1500 ms\n")
        self.assertEqual(busy.returncode, 1)
        self.assertEqual(busy_said, f"zentor: cannot lock {lock}: it was busy for 1500 ms, "
                                    "taken by one run after another\n")
        self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 1)


def own_command_line():
    with open("/proc/self/cmdline", "rb") as file:
        return [part.decode(errors="replace") for part in file.read().split(b"\0") if part]

if __name__ == "__main__":
    zentor_case.main()
