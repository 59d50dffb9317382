#!/usr/bin/env python3
"""Changes across runs: scaling and gamma set, preview, plot, and the way back."""
import fcntl
import glob
import json
import os
import shutil
import struct
import xml.etree.ElementTree as ElementTree

import zentor_case
from zentor_case import SIMULATED_SCREEN, ZentorTest, flat, kept_ramps, linear_ramp, transformed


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
                # One statement of what was asked and what the display took.
                self.assertEqual(done.stdout, "built-in display scaling set to " + now)

    def test_commands_that_change_nothing_write_nothing(self):
        plot = os.path.join(self.folder.name, "p.svg")
        commands = [["status"], ["gpu"], ["gpu", "--watch", "--count", "2", "--interval", "0.01"],
                    ["gamma"], ["gamma", "plot", plot], ["scaling"]]
        for args in commands:
            with self.subTest(args=args):
                self.run_zentor(*args, check=0)
                self.assertEqual([name for name in os.listdir(self.folder.name) if name != "p.svg"],
                                 [])
        self.default_machine()
        before = self.machine()
        files = sorted(os.listdir(self.state_folder)), sorted(os.listdir(self.machine_folder))
        for args in commands:
            with self.subTest(args=args):
                self.run_zentor(*args, check=0)
                self.assertEqual(self.machine(), before)
                self.assertEqual((sorted(os.listdir(self.state_folder)),
                                  sorted(os.listdir(self.machine_folder))), files)
        # A plot of a setting puts its ramp on the screen for a moment, as a
        # preview: the way back kept first, the captured ramp again after it.
        self.run_zentor("gamma", "plot", plot, "--all", "2", check=0)
        self.assertEqual(self.machine(), before)
        self.assertEqual(sorted(os.listdir(self.state_folder)),
                         ["original-ramp.json", "zentor.lock"])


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

    def test_a_chart_that_cant_be_written_says_why(self):
        self.default_machine()
        folder = os.path.join(self.folder.name, "charts")
        os.makedirs(folder)
        fifo = os.path.join(folder, "fifo.svg")
        os.mkfifo(fifo)
        cases = [
            (folder, "it is a folder, not a regular file"),
            (fifo, "it is a FIFO, not a regular file"),
            (os.path.join(folder, "missing", "ramp.svg"), "No such file or directory"),
        ]
        for target, why in cases:
            with self.subTest(why):
                done = self.run_zentor("gamma", "plot", target, "--all", "2")
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"zentor: cannot write {target}: {why}\n", done.stderr)
        os.chmod(self.folder.name, 0o755)
        os.chmod(folder, 0o755)
        done = self.run_unprivileged("gamma", "plot", os.path.join(folder, "ramp.svg"))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("Permission denied", done.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["fifo.svg"])
        self.assertEqual(self.run_zentor("gamma", "plot", "").returncode, 2)

    def test_a_chart_replaces_the_file_in_one_piece_under_an_escaped_name(self):
        name = os.path.join(self.folder.name, "a\x1b[31mb\u202egvs.svg")
        with open(name, "w", encoding="utf-8") as file:
            file.write("an older chart")
        done = self.run_zentor("gamma", "plot", name, check=0)
        shown = name.replace("\x1b", "\\x1b").replace("\u202e", "\\u202e")
        self.assertEqual(done.stdout, f"wrote {shown}: the captured gamma ramp\n")
        self.assertTrue(ElementTree.parse(name).getroot().tag.endswith("svg"))
        self.assertEqual([n for n in os.listdir(self.folder.name) if ".tmp-" in n], [])

    def older_chart(self, text):
        """A chart written before, alone in a folder: the folder and the chart."""
        folder = os.path.join(self.folder.name, "charts")
        os.makedirs(folder)
        chart = os.path.join(folder, "ramp.svg")
        with open(chart, "w", encoding="utf-8") as file:
            file.write(text)
        return folder, chart

    def test_a_chart_through_a_link_replaces_the_file_it_leads_to(self):
        folder, target = self.older_chart("an older chart")
        link = os.path.join(self.folder.name, "link.svg")
        os.symlink(os.path.join("charts", "ramp.svg"), link)
        self.run_zentor("gamma", "plot", link, check=0)
        self.assertTrue(os.path.islink(link))
        self.assertTrue(ElementTree.parse(target).getroot().tag.endswith("svg"))
        self.assertEqual(os.listdir(folder), ["ramp.svg"])
        # One that leads nowhere is refused, as cp refuses it, and stays.
        nowhere = os.path.join(self.folder.name, "nowhere.svg")
        os.symlink("missing.svg", nowhere)
        done = self.run_zentor("gamma", "plot", nowhere)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(f"zentor: cannot write {nowhere}: it is a symbolic link to a file that "
                      "does not exist\n", done.stderr)
        self.assertEqual(os.readlink(nowhere), "missing.svg")

    def test_a_chart_the_user_may_not_write_is_refused(self):
        folder, chart = self.older_chart("read-only")
        os.chmod(chart, 0o444)
        # The folder would let the user put a new file in its place.
        os.chmod(self.folder.name, 0o755)
        os.chmod(folder, 0o777)
        done = self.run_unprivileged("gamma", "plot", chart)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(f"zentor: cannot write {chart}: Permission denied\n", done.stderr)
        with open(chart, encoding="utf-8") as file:
            self.assertEqual(file.read(), "read-only")
        self.assertEqual(os.listdir(folder), ["ramp.svg"])

    def test_long_names_and_what_killed_plots_left(self):
        folder = os.path.join(self.folder.name, "charts")
        os.makedirs(folder)
        for length in (200, 243, 255):
            with self.subTest(length=length):
                name = "x" * (length % 2) + "é" * ((length - 4) // 2) + ".svg"
                self.assertEqual(len(name.encode()), length)
                chart = os.path.join(folder, name)
                # What a killed plot leaves: the name cut, whole characters, to
                # make room for ".tmp-" and eight digits.
                kept = name.encode()[:255 - 13].decode(errors="ignore")
                leftover = os.path.join(folder, kept + ".tmp-0badf00d")
                with open(leftover, "w", encoding="utf-8") as file:
                    file.write("<svg")
                # One a save still writes, marked by its lock, stays.
                writing = os.path.join(folder, kept + ".tmp-5ca1ab1e")
                with open(writing, "w", encoding="utf-8") as file:
                    fcntl.fcntl(file, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK,
                                                                     0, 0, 0, 0))
                    self.run_zentor("gamma", "plot", chart, check=0)
                    self.assertEqual(sorted(os.listdir(folder)), sorted([name, kept + ".tmp-5ca1ab1e"]))
                self.assertTrue(ElementTree.parse(chart).getroot().tag.endswith("svg"))
                os.unlink(chart)
                os.unlink(writing)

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
            self.assertEqual(json.load(file), json.loads(kept_ramps((SIMULATED_SCREEN, original))))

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

    NOT_SCREENS = "not a record of screens, each with its display and output"
    DAMAGED_WAY_BACKS = [
        ("{ not json", NOT_SCREENS),
        ('{"screens":[{"display":"","output":"x","ramp":{"red":[1,2', NOT_SCREENS),
        (json.dumps({"screens": [{"display": "", "ramp": {}}]}), NOT_SCREENS),
        ("[" * (2 << 20), NOT_SCREENS),
        (json.dumps({"screens": [dict(SIMULATED_SCREEN, ramp={"red": [1] * 256})]}),
         "not three channels of 256 entries"),
        (kept_ramps((SIMULATED_SCREEN, [[70000] * 256, [1] * 256, [1] * 256])),
         "not three channels of 256 entries"),
        # Written by hand: no display takes it.
        (kept_ramps((SIMULATED_SCREEN, [[0] * 256, [1] * 256, [1] * 256])),
         "a channel all zero, which no display takes"),
        # Kept before zentor knew which screen a ramp was of: offered to none.
        (json.dumps({"red": [1] * 256, "green": [1] * 256, "blue": [1] * 256}),
         "a ramp kept for no named screen"),
    ]

    def write_way_back(self, text):
        os.makedirs(self.state_folder, exist_ok=True)
        with open(self.way_back, "w", encoding="utf-8") as file:
            file.write(text)

    def test_a_damaged_way_back_is_refused(self):
        self.default_machine()
        for text, damage in self.DAMAGED_WAY_BACKS:
            with self.subTest(text=text[:40]):
                self.write_way_back(text)
                done = self.run_zentor("gamma", "reset")
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"the ramp kept in {self.way_back} is damaged ({damage}", done.stderr)
                self.assertIn("delete it to reset to a linear ramp", done.stderr)
                self.assertEqual(self.ramp(), linear_ramp())

    def test_a_change_sets_a_damaged_way_back_aside(self):
        machine = self.default_machine()
        machine["monitor"]["ramp"] = flat([[int(65535 * (i / 255) ** 1.2) for i in range(256)]] * 3)
        for text, damage in self.DAMAGED_WAY_BACKS:
            for args in (["gamma", "set", "--all", "1.5"],
                         ["gamma", "preview", "--all", "1.5", "--seconds", "0.01"]):
                with self.subTest(text=text[:40], args=args):
                    self.write_machine(machine)
                    for aside in glob.glob(self.way_back + ".damaged-*"):
                        os.unlink(aside)
                    self.write_way_back(text)
                    done = self.run_zentor("--json", *args, check=0)
                    asides = glob.glob(self.way_back + ".damaged-*")
                    self.assertEqual(len(asides), 1)
                    with open(asides[0], encoding="utf-8") as file:
                        self.assertEqual(file.read(), text)
                    self.assertIn(f"zentor: warning: the ramp kept in {self.way_back} is damaged "
                                  f"({damage}", done.stderr)
                    self.assertIn(f"it is kept as {asides[0]}, and the ramp in force before this "
                                  "change is the way back now\n", done.stderr)
                    self.assertEqual(json.loads(done.stdout)["damaged_way_back"], asides[0])
                    # The ramp before this change is the way back now.
                    self.run_zentor("gamma", "reset", check=0)
                    self.assertEqual(self.machine()["monitor"]["ramp"], machine["monitor"]["ramp"])


    def test_a_way_back_that_cant_be_read_is_set_aside(self):
        machine = self.default_machine()
        before = [[int(65535 * (i / 255) ** 1.2) for i in range(256)]] * 3
        machine["monitor"]["ramp"] = flat(before)

        def permission_denied(path):
            self.write_way_back(json.dumps({"red": before[0], "green": before[0],
                                            "blue": before[0]}))
            os.chmod(path, 0)

        cases = [
            ("a FIFO", os.mkfifo, "it is a FIFO, not a regular file"),
            ("a folder", os.mkdir, "it is a folder, not a regular file"),
            ("/dev/zero", lambda path: os.symlink("/dev/zero", path),
             "it is a device, not a regular file"),
            ("a link to itself", lambda path: os.symlink(path, path),
             "Too many levels of symbolic links"),
            ("no permission", permission_denied, "Permission denied"),
        ]
        for name, make, why in cases:
            for args in (["gamma", "set", "--all", "1.5"],
                         ["gamma", "preview", "--all", "1.5", "--seconds", "0.01"]):
                with self.subTest(name, args=args):
                    self.write_machine(machine)
                    shutil.rmtree(self.state_folder, ignore_errors=True)
                    os.makedirs(self.state_folder)
                    make(self.way_back)
                    # The user it can't stop: the state folder is open to it.
                    self.open_to_all()
                    for folder in (self.state_folder, self.machine_folder):
                        os.chmod(folder, 0o777)
                    os.chmod(self.state_file, 0o666)
                    done = self.run_unprivileged("--json", *args)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    asides = glob.glob(self.way_back + ".damaged-*")
                    self.assertEqual(len(asides), 1)
                    self.assertIn(f"zentor: warning: cannot read {self.way_back}: {why}; it is "
                                  f"kept as {asides[0]}, and the ramp in force before this "
                                  "change is the way back now\n", done.stderr)
                    self.assertEqual(json.loads(done.stdout)["damaged_way_back"], asides[0])
                    with open(self.way_back, encoding="utf-8") as file:
                        self.assertEqual(json.load(file),
                                         json.loads(kept_ramps((SIMULATED_SCREEN, before))))

    def test_a_way_back_that_cant_be_read_nor_moved_is_refused(self):
        self.default_machine()
        os.mkfifo(self.way_back)
        self.open_to_all()
        os.chmod(self.machine_folder, 0o777)
        os.chmod(self.state_file, 0o666)
        for args in (["gamma", "set", "--all", "1.5"],
                     ["gamma", "preview", "--all", "1.5", "--seconds", "0.01"]):
            with self.subTest(args=args):
                done = self.run_unprivileged(*args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"zentor: cannot read {self.way_back}: it is a FIFO, not a regular "
                              f"file; cannot set {self.way_back} aside: Permission denied; "
                              "nothing was changed\n", done.stderr)
                self.assertEqual(self.ramp(), linear_ramp())
                self.assertEqual(sorted(os.listdir(self.state_folder)),
                                 ["original-ramp.json", "zentor.lock"])


if __name__ == "__main__":
    zentor_case.main()
