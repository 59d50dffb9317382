#!/usr/bin/env python3
"""The simulated machine's state file, as zentor meets it."""
import copy
import glob
import json
import os
import shutil
import subprocess

import zentor_case
from zentor_case import ZentorTest, linear_ramp


class StateFile(ZentorTest):
    def test_files_that_cant_be_read_are_refused_and_left(self):
        cases = [
            ("a FIFO", os.mkfifo, "it is a FIFO"),
            ("/dev/zero", lambda path: os.symlink("/dev/zero", path), "it is a device"),
            ("a folder", os.mkdir, "it is a folder"),
        ]
        for name, make, reason in cases:
            # The machine can't be known: each of its calls fails.
            for args, refusal in ((["gpu"], "the NVIDIA driver reported an error"),
                                  (["scaling", "set", "150"], "no built-in display was found")):
                with self.subTest(name, args=args):
                    shutil.rmtree(self.machine_folder, ignore_errors=True)
                    os.makedirs(self.machine_folder)
                    make(self.state_file)
                    done = self.run_zentor(*args)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn(f"simulated machine: cannot read {self.state_file}: {reason}, "
                                  "not a regular file\n", done.stderr)
                    self.assertIn(refusal, done.stderr)
                    self.assertTrue(os.path.lexists(self.state_file))
                    self.assertEqual(glob.glob(self.state_file + ".damaged-*"), [])

    def test_an_unreadable_file_is_refused_and_left(self):
        self.default_machine()
        with open(self.state_file, encoding="utf-8") as file:
            before = file.read()
        self.open_to_all()
        os.chmod(self.state_file, 0)
        for args in (["gpu"], ["scaling", "set", "150"]):
            with self.subTest(args=args):
                done = self.run_unprivileged(*args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"cannot read {self.state_file}: Permission denied\n", done.stderr)
                with open(self.state_file, encoding="utf-8") as file:
                    self.assertEqual(file.read(), before)

    def test_damaged_files_are_set_aside_and_the_default_machine_starts(self):
        machine = self.default_machine()
        def changed(edit):
            damaged = copy.deepcopy(machine)
            edit(damaged)
            return json.dumps(damaged)

        out_of_range = copy.deepcopy(machine)
        out_of_range["monitor"]["ramp"][5] = 70000
        # What the C types hold, but the platform never reports.
        implausible = [
            (lambda m: m["nvidia"]["gpus"][0]["utilization"][0].update(percentage=4000000000),
             "nvidia: gpus: utilization: percentage: above 100"),
            (lambda m: m["monitor"]["rect"].update(left=100, right=0),
             "monitor: rect: left above right or top above bottom"),
            (lambda m: m["monitor"]["work_area"].update(top=2000),
             "monitor: work_area: left above right or top above bottom"),
            (lambda m: m["paths"][0]["scaling"].update(current_step=1000),
             "paths: scaling: steps outside the scaling table"),
            (lambda m: m["paths"][0]["scaling"].update(minimum_step=-12),
             "paths: scaling: steps outside the scaling table"),
            (lambda m: m["paths"][1]["scaling"].update(maximum_step=12),
             "paths: scaling: steps outside the scaling table"),
        ]
        cases = [(changed(edit), damage) for edit, damage in implausible] + [
            ("{ not json", "not JSON"),
            ('{"version": 1, "nvidia": 3}', "nvidia: not a record"),
            (json.dumps(dict(machine, version="1")), "not a machine of version 1"),
            (json.dumps(dict(machine, version=2)), "not a machine of version 1"),
            (json.dumps(out_of_range), "monitor: ramp: out of range"),
            (" " * (2 << 20), "larger than 1 MiB"),
        ]
        for text, damage in cases:
            for args in (["gpu"], ["scaling", "set", "150"]):
                with self.subTest(damage, args=args):
                    shutil.rmtree(self.machine_folder)
                    self.write_machine_text(text)
                    done = self.run_zentor("--json", *args, check=0)
                    self.assertIn(f"simulated machine: warning: the machine state in "
                                  f"{self.state_file} is damaged ({damage}); it is kept as "
                                  f"{self.state_file}.damaged-", done.stderr)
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
        shutil.rmtree(self.machine_folder)
        self.assertEqual(self.run_zentor("gpu", check=0).stderr, "")

    def test_a_file_saved_over_keeps_its_mode(self):
        self.default_machine()
        for mode in (0o600, 0o640, 0o664):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.state_file, mode)
                self.run_zentor("gamma", "set", "--all", "1.1", check=0)
                self.assertEqual(os.stat(self.state_file).st_mode & 0o777, mode)

    def test_a_linked_file_is_saved_through_its_link(self):
        self.default_machine()
        elsewhere = os.path.join(self.folder.name, "elsewhere")
        os.makedirs(elsewhere)
        target = os.path.join(elsewhere, "machine.json")
        os.replace(self.state_file, target)
        os.symlink(target, self.state_file)
        self.run_zentor("scaling", "set", "150", check=0)
        self.assertTrue(os.path.islink(self.state_file))
        self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 1)
        self.assertEqual(os.listdir(elsewhere), ["machine.json"])
        # One that leads nowhere is kept, and no change is saved through it.
        os.unlink(target)
        done = self.run_zentor("scaling", "set", "175")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(f"simulated machine: cannot save {self.state_file}: it is a symbolic link "
                      "to a file that does not exist\n", done.stderr)
        self.assertEqual(os.readlink(self.state_file), target)

    def test_a_missing_key_is_the_default_machines_value(self):
        default = self.default_machine()
        # One path, the panel, at one step up; a second GPU with nothing but a name.
        self.write_machine({"version": 1, "paths": [{"scaling": {"current_step": 2}}],
                            "nvidia": {"gpus": [{}, {"full_name": "Second"}]}})
        self.assertEqual(self.document("scaling"), {"percent": 175})
        gpus = self.document("gpu")["gpus"]
        self.assertEqual([(g["name"], g["cores"]) for g in gpus],
                         [("NVIDIA GeForce RTX 4060 Laptop GPU", 3072), ("Second", 0)])
        # The first change saves every field.
        self.run_zentor("scaling", "set", "150", check=0)
        saved = self.machine()
        self.assertEqual(sorted(saved), sorted(default))
        self.assertEqual(len(saved["paths"]), 1)
        self.assertEqual(saved["monitor"], default["monitor"])

    def test_processes_share_one_machine(self):
        self.default_machine()
        watch = self.start_zentor("--json", "gpu", "--watch", "--interval", "0.05",
                                  "--count", "200", stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        try:
            self.assertEqual(json.loads(watch.stdout.readline())["utilization_percent"], 17)
            machine = self.machine()
            machine["nvidia"]["gpus"][0]["utilization"][0]["percentage"] = 55
            # In one piece, as a change of the machine is saved.
            self.write_machine(machine, self.state_file + ".new")
            os.replace(self.state_file + ".new", self.state_file)
            # Another process's change, seen by the next call of this one.
            seen = [json.loads(watch.stdout.readline())["utilization_percent"]
                    for _ in range(5)]
            self.assertEqual(seen[-1], 55)
        finally:
            watch.kill()
            watch.communicate()

    def test_a_change_that_cant_be_kept_exits_1(self):
        self.default_machine()
        lock = self.state_file + ".lock"
        self.open_to_all()
        os.chmod(self.machine_folder, 0o555)
        self.addCleanup(os.chmod, self.machine_folder, 0o755)
        cases = [
            ("the folder is read-only", lambda: None, f"cannot save {self.state_file}: "),
            ("no lock file either", lambda: os.unlink(lock), f"cannot lock {lock}: "),
        ]
        for name, prepare, message in cases:
            with self.subTest(name):
                os.chmod(self.machine_folder, 0o755)
                prepare()
                os.chmod(self.machine_folder, 0o555)
                done = self.run_unprivileged("scaling", "set", "150")
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("simulated machine: " + message + "Permission denied", done.stderr)
                self.assertIn("the built-in display refused 150 %; it stays at 125 %",
                              done.stderr)
                self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 0)

    def test_zentors_own_lock_that_cant_be_had_changes_nothing(self):
        self.default_machine()
        self.open_to_all()
        os.unlink(self.lock)
        os.chmod(self.state_folder, 0o555)
        self.addCleanup(os.chmod, self.state_folder, 0o755)
        for args in (["scaling", "set", "150"], ["gamma", "set", "--all", "2"]):
            with self.subTest(args=args):
                done = self.run_unprivileged(*args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"zentor: cannot lock {self.lock}: Permission denied\n",
                              done.stderr)
                self.assertEqual(self.machine()["paths"][0]["scaling"]["current_step"], 0)
                self.assertEqual(self.ramp(), linear_ramp())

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


if __name__ == "__main__":
    zentor_case.main()
