#!/usr/bin/env python3
"""The Linux library's gamma family under a GNOME Wayland session, over
org.gnome.Mutter.DisplayConfig, loaded as a host loads it: a stand-in
service under python3-dbusmock (no compositor here has a CRTC with real
gamma) for exact states, and Debian's mutter itself, nested on a dummy X
server and headless, for the refusals that must not harm it. zentor's
gamma commands over the stand-in.

Usage: gnome_gamma_test.py --library LIB --zentor PROGRAM [unittest options]
"""
import argparse
import ctypes
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from session_bus import DisplayConfigMock, Mutter, SessionBus, run_desktop_tests  # noqa: E402
from loaded_library import LoadedLibrary  # noqa: E402
from xorg_display import XorgDisplay  # noqa: E402

LIBRARY = None
ZENTOR = None
GAMMA_CALLS = ("GetCrtcGamma", "SetCrtcGamma")
SERVICE_IFACE = "org.gnome.Mutter.DisplayConfig"


# ---- the stand-in's states ----

def panel_state(gamma, scale=1.25, layout_mode=1):
    """A 2560x1600 built-in panel at 100,50, primary, beside an external
    monitor, in the logical layout (the Wayland one) at `scale`."""
    def monitor(connector, width, height, builtin):
        return {"connector": connector, "vendor": "ZEN", "product": connector,
                "serial": "0x1", "builtin": builtin, "name": connector,
                "modes": [{"id": f"{width}x{height}@60.000", "width": width, "height": height,
                           "refresh": 60.0, "preferred_scale": 1.0, "scales": [1.0, 1.25, 2.0],
                           "current": True}]}
    return {"serial": 3,
            "monitors": [monitor("DP-1", 1920, 1080, False), monitor("eDP-1", 2560, 1600, True)],
            "logical": [{"x": 0, "y": 0, "scale": 1.0, "transform": 0, "primary": False,
                         "monitors": ["DP-1"]},
                        {"x": 100, "y": 50, "scale": scale, "transform": 0, "primary": True,
                         "monitors": ["eDP-1"]}],
            "properties": {"layout-mode": layout_mode}, "gamma": gamma}


def real_gamma(size, **more):
    """Two CRTCs with gamma tables (as KMS ones have), the panel on the second."""
    return dict({"night_light": True, "crtcs": [{"size": 256}, {"size": size, "exponent": 2.0}],
                 "outputs": {"DP-1": 0, "eDP-1": 1}}, **more)


# ---- what the platform's 256 entries become at a CRTC's size, and back ----

def read_resampled(crtc):
    size = len(crtc)
    return [crtc[(2 * i * (size - 1) + 255) // (2 * 255)] for i in range(256)]


def write_resampled(platform, size):
    span = size - 1
    out = []
    for j in range(size):
        below, past = divmod(j * 255, span)
        out.append(platform[below] if past == 0 else
                   (platform[below] * (span - past) + platform[below + 1] * past + span // 2)
                   // span)
    return out


def curve(size, exponent):
    return [int(round(65535 * (i / (size - 1)) ** exponent)) for i in range(size)]


class Library(LoadedLibrary):
    """The Linux library, loaded afresh and unloaded again."""

    def __init__(self):
        super().__init__(LIBRARY)
        self.handle.rectMainDisplay.restype = ctypes.c_bool
        self.handle.adjustMainGAMMARAMP.argtypes = [ctypes.c_float] * 4

    def capture(self):
        """(captured, (left, top, right, bottom), the ramp captured)."""
        self.handle.initMainGAMMARAMP()
        edges = [ctypes.c_int16() for _ in range(5)]
        right, top, left, bottom, _ = edges
        captured = self.handle.rectMainDisplay(*(ctypes.byref(e) for e in edges))
        return captured, (left.value, top.value, right.value, bottom.value), \
            self.ramp("initialGAMMAelement")

    def ramp(self, export):
        channels = ([], [], [])
        values = [ctypes.c_uint16() for _ in range(3)]
        for i in range(256):
            getattr(self.handle, export)(i, *(ctypes.byref(v) for v in values))
            for channel, value in zip(channels, values):
                channel.append(value.value)
        return channels

    def adjust(self, gamma):
        self.handle.adjustMainGAMMARAMP(gamma, gamma, gamma, 1.0)
        return self.ramp("currentGAMMAelement")


class SessionTest(unittest.TestCase):
    """Each test on a session bus of its own, under a Wayland session."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.bus = self.enterContext(SessionBus(self.folder.name))
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ.update(self.bus.environment())
        os.environ.pop("DISPLAY", None)
        os.environ.update(WAYLAND_DISPLAY="wayland-0", XDG_CURRENT_DESKTOP="GNOME")

    def gamma_calls(self, mock):
        return {name: mock.calls(name) for name in GAMMA_CALLS}


class StandInTest(SessionTest):
    def test_the_primary_monitors_crtc_is_read_and_set_at_its_size(self):
        for size in (256, 1024):
            with self.subTest(size=size), DisplayConfigMock(self.bus, panel_state(real_gamma(size))) \
                    as mock:
                with Library() as library:
                    captured, rect, ramp = library.capture()
                    # 2560x1600 at 1.25 is 2048x1280 logical pixels.
                    self.assertEqual((captured, rect), (True, (100, 50, 2148, 1330)))
                    self.assertEqual(ramp, tuple([read_resampled(curve(size, 2.0))] * 3))
                    computed = library.adjust(2.2)
                    self.assertNotEqual(computed, ramp)
                sets = mock.calls("SetCrtcGamma")
                self.assertEqual(len(sets), 1)
                serial, crtc, *channels = sets[0]
                self.assertEqual((serial, crtc), (3, 1))
                self.assertEqual(channels, [write_resampled(c, size) for c in computed])
                # The CRTC read back apart from the library holds the ramp set.
                self.assertEqual(self.bus.call_service("GetCrtcGamma", (3, 1), SERVICE_IFACE),
                                 channels)

    def test_the_rectangle_follows_the_layout(self):
        cases = [("logical layout at 2", 2.0, 1, (100, 50, 1380, 850)),
                 ("physical layout", 2.0, 2, (100, 50, 2660, 1650))]
        for name, scale, layout, rect in cases:
            with self.subTest(name), \
                    DisplayConfigMock(self.bus, panel_state(real_gamma(256), scale, layout)):
                with Library() as library:
                    self.assertEqual(library.capture()[:2], (True, rect))

    def test_where_no_crtc_can_be_asked_the_family_refuses_without_asking(self):
        cases = [
            # mutter's nested backend: a dummy CRTC, whose GetCrtcGamma ends
            # the compositor; the service says NightLightSupported false.
            ("nested dummy CRTC", {"night_light": False, "dummy": True,
                                   "crtcs": [{"size": 256}], "outputs": {"eDP-1": 0}}),
            # headless: no CRTC at all.
            ("no CRTC", {"night_light": False, "crtcs": [], "outputs": {}}),
            ("the panel on no CRTC", dict(real_gamma(256), outputs={"DP-1": 0})),
        ]
        for name, gamma in cases:
            with self.subTest(name), DisplayConfigMock(self.bus, panel_state(gamma)) as mock:
                with Library() as library:
                    self.assertFalse(library.capture()[0])
                    library.adjust(2.0)
                self.assertEqual(self.gamma_calls(mock), {"GetCrtcGamma": [], "SetCrtcGamma": []})
                self.assertIsNone(mock.process.poll())

    def test_a_stale_serial_is_tried_again_once_with_a_fresh_one(self):
        for stale, captured in ((1, True), (2, False)):
            with self.subTest(stale=stale), \
                    DisplayConfigMock(self.bus, panel_state(real_gamma(256, stale=stale))) as mock:
                with Library() as library:
                    self.assertEqual(library.capture()[0], captured)
                serials = [arguments[0] for arguments in mock.calls("GetCrtcGamma")]
                self.assertEqual(serials[:2], [3, 4])

    def test_a_service_gone_mid_call_leaves_the_host_standing(self):
        for gone_on in GAMMA_CALLS:
            with self.subTest(gone_on=gone_on), \
                    DisplayConfigMock(self.bus, panel_state(real_gamma(256, gone_on=gone_on))) \
                    as mock:
                with Library() as library:
                    captured = library.capture()[0]
                    library.adjust(2.0)
                self.assertEqual(mock.process.wait(timeout=10), 1)
                self.assertEqual(captured, gone_on == "SetCrtcGamma")
                # Once it has gone, a host finds nothing.
                with Library() as library:
                    self.assertFalse(library.capture()[0])

    def test_a_context_serves_the_compositor_it_came_from_alone(self):
        with Library() as library:
            with DisplayConfigMock(self.bus, panel_state(real_gamma(256))):
                self.assertTrue(library.capture()[0])
            # Another compositor since, whose CRTCs may be anything.
            with DisplayConfigMock(self.bus, panel_state(real_gamma(256))) as again:
                library.adjust(2.0)
                self.assertEqual(self.gamma_calls(again), {"GetCrtcGamma": [], "SetCrtcGamma": []})
                self.assertTrue(library.capture()[0])
                library.adjust(2.0)
                self.assertEqual(len(again.calls("SetCrtcGamma")), 1)

    def test_outside_a_wayland_session_the_service_is_not_asked(self):
        mock = self.enterContext(DisplayConfigMock(self.bus, panel_state(real_gamma(256))))
        del os.environ["WAYLAND_DISPLAY"]
        library = self.enterContext(Library())
        self.assertFalse(library.capture()[0])
        self.assertEqual(mock.calls("GetResources"), [])



class ZentorTest(SessionTest):
    def zentor(self, *arguments):
        done = subprocess.run([ZENTOR, "--json", *arguments], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, XDG_STATE_HOME=self.folder.name))
        return done.returncode, json.loads(done.stdout) if done.stdout else None, done.stderr

    def crtc(self):
        return self.bus.call_service("GetCrtcGamma", (3, 1), SERVICE_IFACE)

    def test_gamma_set_reset_and_preview_reach_the_compositor(self):
        self.enterContext(DisplayConfigMock(self.bus, panel_state(real_gamma(1024))))
        before = self.crtc()
        status, document, errors = self.zentor("gamma")
        self.assertEqual(status, 0, errors)
        self.assertEqual(document["monitor"], {"left": 100, "top": 50, "right": 2148,
                                               "bottom": 1330, "count": 1})

        status, document, errors = self.zentor("gamma", "set", "--all", "2.2")
        self.assertEqual((status, document["applied"]), (0, True), errors)
        changed = self.crtc()
        self.assertNotEqual(changed, before)

        # The way back goes to the compositor through zentor's own screen calls.
        status, document, errors = self.zentor("gamma", "reset")
        self.assertEqual((status, document["applied"]), (0, True), errors)
        self.assertEqual(self.crtc(), [write_resampled(read_resampled(c), 1024) for c in before])

        back = self.crtc()
        status, document, errors = self.zentor("gamma", "preview", "--all", "0.5",
                                               "--seconds", "0.2")
        self.assertEqual((status, document["restored"]), (0, True), errors)
        # Put back as captured: the 256 entries read from the CRTC, at its size.
        self.assertEqual(self.crtc(), [write_resampled(read_resampled(c), 1024) for c in back])


class MutterTest(SessionTest):
    """Debian's mutter, whose CRTCs have no gamma: the family refuses, and
    mutter is still there after it (a GetCrtcGamma on its nested CRTC
    would have ended it)."""

    def test_nested_and_headless_mutter_refuse_and_keep_running(self):
        for name, headless in (("nested", False), ("headless", True)):
            with self.subTest(name):
                x = None if headless else self.enterContext(XorgDisplay(self.folder.name))
                with Mutter(self.bus, None if headless else x.display, ["1920x1080"],
                            headless=headless) as mutter:
                    with Library() as library:
                        self.assertFalse(library.capture()[0])
                        library.adjust(2.0)
                    # zentor says why, without a GetCrtcGamma either.
                    done = subprocess.run([ZENTOR, "gamma"], capture_output=True, text=True,
                                          timeout=60,
                                          env=dict(os.environ, XDG_STATE_HOME=self.folder.name))
                    self.assertEqual((done.returncode, done.stderr),
                                     (1, "zentor: the primary monitor can't be found, because "
                                         "GNOME's compositor (mutter) has no CRTC with a gamma "
                                         "table (a nested or headless session)\n"))
                    self.assertTrue(mutter.running(), f"mutter ended; its log: {mutter.log}")


def main():
    global LIBRARY, ZENTOR
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--zentor", required=True)
    options, rest = parser.parse_known_args()
    LIBRARY, ZENTOR = options.library, options.zentor
    return run_desktop_tests(rest)


if __name__ == "__main__":
    sys.exit(main())
