#!/usr/bin/env python3
"""What zentor reports of the machine, and how it writes it."""
import copy
import os
import subprocess
import json

import zentor_case
from zentor_case import ZentorTest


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


class Output(ZentorTest):
    def test_closed_standard_streams_reach_no_file(self):
        machine = self.default_machine()
        external_only = dict(machine, paths=[p for p in machine["paths"]
                                             if p["output_technology"] != -0x80000000])
        cases = [
            # The refusal on stdout or stderr, or the library's line on stderr.
            (external_only, ["scaling", "set", "150"], 1),
            (machine, ["scaling", "set", "150"], 0),
            # The warning about a damaged state, written while its lock is held.
            ("{ damaged", ["scaling", "set", "150"], 0),
        ]
        for state, args, code in cases:
            for closed in (0, 1, 2):
                for json_output in (False, True):
                    with self.subTest(args=args, closed=closed, json=json_output):
                        for lock in (self.lock, self.state_file + ".lock"):
                            if os.path.exists(lock):
                                os.unlink(lock)
                        if isinstance(state, str):
                            self.write_machine_text(state)
                        else:
                            self.write_machine(state)
                        arguments = ["--json"] * json_output + args
                        done = subprocess.run(
                            self.command(arguments), env=self.environment(), capture_output=True,
                            text=True, timeout=30, preexec_fn=lambda fd=closed: os.close(fd))
                        self.assertEqual(done.returncode, code, done.stderr)
                        for lock in (self.lock, self.state_file + ".lock"):
                            if os.path.exists(lock):
                                self.assertEqual(os.path.getsize(lock), 0, lock)
                        if json_output and closed != 1:
                            # One document on stdout, and nothing else.
                            self.assertEqual(len(done.stdout.splitlines()), 1, done.stdout)
                            json.loads(done.stdout)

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
            # The library's own line comes with each control character of the
            # name shown as U+FFFD already.
            (["scaling", "set", "150"], "stderr",
             "Monitor=Panel\ufffd]0;owned\ufffd\ufffd(internal display)\n"),
            (["--json", "scaling", "set", "175"], "stderr",
             "Monitor=Panel\ufffd]0;owned\ufffd\ufffd(internal display)\n"),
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

    def test_a_set_where_a_ramp_ends_with_its_setter_points_to_hold(self):
        hint = ("on this desktop a gamma ramp lasts only while the program that set it runs, "
                "and this one ends now: 'zentor gamma hold {}' keeps it until Ctrl+C")
        cases = [
            ({"WAYLAND_DISPLAY": "wayland-1", "XDG_CURRENT_DESKTOP": "sway"},
             ["--all", "1.2", "--brightness", "0.9"], "--all 1.2 --brightness 0.9"),
            ({"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "KDE"},
             ["1.1", "0.7", "2.2"], "1.1 0.7 2.2"),
            ({"WAYLAND_DISPLAY": "wayland-0", "XDG_CURRENT_DESKTOP": "ubuntu:GNOME"},
             ["--all", "1.2"], None),
            ({"XDG_SESSION_TYPE": "x11", "XDG_CURRENT_DESKTOP": "sway"}, ["--all", "1.2"], None),
        ]
        for session, setting, arguments in cases:
            with self.subTest(session=session):
                env = dict({"WAYLAND_DISPLAY": "", "XDG_SESSION_TYPE": ""}, **session)
                text = self.run_zentor("gamma", "set", *setting, check=0, env=env).stdout
                document = json.loads(self.run_zentor("--json", "gamma", "set", *setting, check=0,
                                                      env=env).stdout)
                if arguments is None:
                    self.assertNotIn("gamma hold", text)
                    self.assertNotIn("hint", document)
                else:
                    self.assertTrue(text.endswith(hint.format(arguments) + "\n"), text)
                    self.assertEqual(document["hint"], hint.format(arguments))

    def run_bytes(self, args, **options):
        return subprocess.run(self.command(args), env=self.environment(), timeout=30,
                              **dict(dict(stdout=subprocess.PIPE, stderr=subprocess.PIPE),
                                     **options))

    def test_the_librarys_text_goes_to_stderr_on_lines_of_its_own(self):
        machine = self.default_machine()
        no_paths = dict(machine, paths=[])
        machine["paths"][0]["friendly_name"] = "Pa\r\nnel"
        failed = "ZentorOptimizer: DpiHelper::GetPathsAndModes() failed"
        cases = [
            (no_paths, ["status"], 0, [failed]),
            (no_paths, ["scaling"], 1, [failed]),
            (no_paths, ["scaling", "set", "150"], 1, [failed]),
            # The line end inside the name is the name's: the library shows it
            # as U+FFFD.
            (machine, ["scaling", "set", "150"], 0,
             ["ZentorOptimizer: setting dpi scale to 150: GPU=0.53940,Desktop_Index_In_GPU=0,"
              "Monitor=Pa\ufffd\ufffdnel(internal display)"]),
        ]
        for state, args, code, lines in cases:
            for json_output in (False, True):
                with self.subTest(args=args, json=json_output):
                    self.write_machine(state)
                    done = self.run_bytes(["--json"] * json_output + args)
                    self.assertEqual(done.returncode, code, done.stderr)
                    err = done.stderr.decode()
                    self.assertEqual([line for line in err.split("\n")
                                      if line.startswith("ZentorOptimizer: ")], lines, err)
                    self.assertTrue(err.endswith("\n"), err)
                    self.assertNotIn("\r", err)
                    out = done.stdout.decode()
                    for library in ("DpiHelper", "setting dpi", "ZentorOptimizer"):
                        self.assertNotIn(library, out)
                    if json_output:
                        self.assertEqual(len(out.splitlines()), 1, out)
                        json.loads(out)

    def test_json_exits_0_whatever_becomes_of_stderr(self):
        self.default_machine()
        for args in (["scaling", "set", "150"], ["scaling"], ["status"],
                     ["gamma", "set", "--all", "1"]):
            for stderr in ("full", "closed pipe"):
                with self.subTest(args=args, stderr=stderr):
                    if stderr == "full":
                        with open("/dev/full", "wb") as full:
                            done = self.run_bytes(["--json"] + args, stderr=full)
                    else:
                        reader, writer = os.pipe()
                        os.close(reader)
                        done = self.run_bytes(["--json"] + args, stderr=writer)
                        os.close(writer)
                    self.assertEqual(done.returncode, 0)
                    json.loads(done.stdout)

    def test_floats_in_their_shortest_text(self):
        document = self.document("gamma", "set", "--all", "1.3", "--brightness", "0.9")
        self.assertEqual(document["setting"],
                         {"red": 1.3, "green": 1.3, "blue": 1.3, "brightness": 0.9})
        done = self.run_zentor("gamma", "set", "1.1", "0.7", "2.2", "0.123456789", check=0)
        self.assertTrue(done.stdout.startswith(
            "gamma ramp set: gamma 1.1 0.7 2.2, brightness 0.12345679\n"), done.stdout)

    def test_watch_holds_constant_memory(self):
        def peak_kib(samples, env):
            # GNU time's own fork carries little, where Python's would carry
            # all of Python into the figure.
            report = os.path.join(self.folder.name, "peak")
            # Under AddressSanitizer freed memory is held back on purpose.
            sanitizer = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
            self.run_zentor("gpu", "--watch", "--interval", "0.000001", "--count", str(samples),
                            prefix=["/usr/bin/time", "-f", "%M", "-o", report, "env",
                                    f"ASAN_OPTIONS={sanitizer}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=0, env=env)
            with open(report, encoding="utf-8") as file:
                return int(file.read().split()[-1])

        # A record of every call would grow by some 8 MiB over these samples.
        for machine, env in (("kept in a file", None), ("without a file", {"ZENTOR_SIM_STATE": ""})):
            with self.subTest(machine):
                self.assertLess(peak_kib(40000, env) - peak_kib(2000, env), 2048)


if __name__ == "__main__":
    zentor_case.main()
