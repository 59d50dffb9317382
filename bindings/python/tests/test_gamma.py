"""The gamma module over the simulated machine's 2560x1600 primary monitor,
whose ramp starts linear. What the display shows is read back the way a
host reads it: a new capture reads the ramp in force."""
import math

import pytest

import zentor_optimizer
from zentor_optimizer import GammaPreviewActiveError, gamma
from zentor_optimizer.gamma import Capture, Monitor, Ramp

LINEAR = tuple(index * 257 for index in range(256))


def shown():
    """The ramp the display shows now."""
    gamma.capture()
    return gamma.captured_ramp()


def test_capture_reads_the_monitor_and_its_ramp():
    captured = gamma.capture()
    monitor = captured.monitor
    assert captured == Capture(Monitor(left=0, top=0, right=2560, bottom=1600), ramp_read=True)
    assert (monitor.width, monitor.height) == (2560, 1600)
    assert gamma.monitor() == monitor
    assert gamma.captured_ramp() == Ramp(LINEAR, LINEAR, LINEAR)
    assert gamma.captured_entry(128) == (32896,) * 3


def test_adjust_builds_on_the_captured_ramp_and_reaches_the_display():
    gamma.capture()
    gamma.adjust(2.0, 1.0, 0.5, 0.8)
    adjusted = gamma.current_ramp()
    red, green, blue = adjusted.red[128], adjusted.green[128], adjusted.blue[128]
    assert red > green > blue  # gamma 2 brightens, 0.5 darkens
    assert abs(green - 0.8 * 32896) <= 1
    assert gamma.current_entry(128) == (red, green, blue)
    assert shown() == adjusted
    # The capture now holds the adjusted ramp, and the same setting again
    # builds on that one.
    gamma.adjust(2.0, 1.0, 0.5, 0.8)
    assert gamma.current_entry(128) != (red, green, blue)


def test_restore_puts_the_captured_ramp_back():
    gamma.capture()
    gamma.adjust(1.4, 1.4, 1.4)
    gamma.restore()
    assert gamma.current_ramp() == Ramp(LINEAR, LINEAR, LINEAR)
    assert shown() == Ramp(LINEAR, LINEAR, LINEAR)


def test_preview_shows_the_setting_and_puts_the_ramp_back():
    with gamma.preview(0.7, 0.7, 0.7, 0.9) as preview:
        assert preview.monitor == Monitor(0, 0, 2560, 1600)
        first = gamma.current_ramp()
        preview.adjust(1.3, 1.0, 1.0)
        assert gamma.current_ramp() not in (first, Ramp(LINEAR, LINEAR, LINEAR))
    assert shown() == Ramp(LINEAR, LINEAR, LINEAR)
    gamma.adjust(0.7, 0.7, 0.7, 0.9)
    assert gamma.current_ramp() == first


def test_preview_puts_the_ramp_back_when_its_block_raises():
    with pytest.raises(KeyError):
        with gamma.preview(1.8, 1.8, 1.8):
            assert gamma.current_entry(128)[0] > 32896
            raise KeyError("the block failed")
    assert shown() == Ramp(LINEAR, LINEAR, LINEAR)


def test_preview_puts_back_the_ramp_in_force_when_it_began():
    gamma.capture()
    gamma.adjust(1.2, 1.2, 1.2)
    before = shown()
    with gamma.preview(2.0, 2.0, 2.0):
        pass
    assert shown() == before


def test_a_preview_inside_a_preview_is_refused_and_the_outer_one_restores():
    with gamma.preview(1.5, 1.5, 1.5) as outer:
        showing = gamma.current_ramp()
        with pytest.raises(GammaPreviewActiveError, match="showing already"):
            with gamma.preview(0.5, 0.5, 0.5):
                pass
        assert gamma.current_ramp() == showing
        assert gamma.captured_ramp() == Ramp(LINEAR, LINEAR, LINEAR)
        outer.adjust(1.2, 1.2, 1.2)
    assert shown() == Ramp(LINEAR, LINEAR, LINEAR)
    with gamma.preview(0.5, 0.5, 0.5):  # the next one, once the first has ended
        pass


def test_the_monitors_edges_are_their_low_16_bits(machine):
    machine.set_monitor_rect(-2560, 0, 40000, 70000)
    assert gamma.capture().monitor == Monitor(left=-2560, top=0, right=40000 - 65536,
                                              bottom=70000 - 65536)


BAD_SETTINGS = [
    (dict(red=0), "red: must be a positive finite number"),
    (dict(green=-1.0), "green: must be a positive finite number"),
    (dict(blue=math.nan), "blue"),
    (dict(red=math.inf), "red"),
    (dict(green=1e39), "green"),  # infinite as the library's 32-bit float
    (dict(blue=1e-50), "blue"),  # 0 as one
    (dict(red=10 ** 400), "red"),
    (dict(brightness=-0.1), "brightness: must be a number from 0 to 1"),
    (dict(brightness=1.5), "brightness"),
    (dict(brightness=math.nan), "brightness"),
]


@pytest.mark.parametrize("setting, message", BAD_SETTINGS)
@pytest.mark.parametrize("way", ["adjust", "preview", "preview.adjust"])
def test_a_setting_out_of_range_is_refused_and_nothing_is_offered(setting, message, way):
    arguments = dict(dict(red=1.2, green=1.2, blue=1.2, brightness=0.9), **setting)
    with gamma.preview(1.1, 1.1, 1.1) as preview:
        showing = gamma.current_ramp()
        with pytest.raises(zentor_optimizer.ZentorValueError, match=message) as raised:
            if way == "adjust":
                gamma.adjust(**arguments)
            elif way == "preview":
                with gamma.preview(**arguments):
                    pass
            else:
                preview.adjust(**arguments)
        assert isinstance(raised.value, ValueError)
        assert gamma.current_ramp() == showing


def test_the_edges_of_the_ranges_are_taken():
    gamma.capture()
    gamma.adjust(1e-30, 1e30, 1, 0)  # positive and finite as 32-bit floats
    assert gamma.current_entry(255) == (0, 0, 0)
    gamma.adjust(1, 1, 1, 1)
    assert shown() == Ramp(LINEAR, LINEAR, LINEAR)


def test_an_ended_preview_refuses_to_show_a_setting():
    with gamma.preview(1.5, 1.5, 1.5) as preview:
        pass
    with pytest.raises(gamma.GammaPreviewEndedError, match="has ended"):
        preview.adjust(2.0, 2.0, 2.0)
    assert shown() == Ramp(LINEAR, LINEAR, LINEAR)
    assert gamma.current_ramp() == Ramp(LINEAR, LINEAR, LINEAR)  # the restore, nothing after


@pytest.mark.parametrize("call, arguments", [
    (gamma.adjust, ("1.2", 1, 1)),
    (gamma.adjust, (1, 1, 1, None)),
    (gamma.adjust, (True, 1, 1)),  # would be gamma 1
    (gamma.adjust, (1, 1, 1, False)),  # would be brightness 0: a black screen
    (gamma.current_entry, (True,)),
    (gamma.current_entry, (128.0,)),
    (gamma.captured_entry, ("128",)),
])
def test_an_argument_of_the_wrong_type_is_a_zentor_type_error(call, arguments):
    gamma.capture()
    with pytest.raises(zentor_optimizer.ZentorTypeError) as raised:
        call(*arguments)
    assert isinstance(raised.value, TypeError)
    assert shown() == Ramp(LINEAR, LINEAR, LINEAR)  # nothing was offered


@pytest.mark.parametrize("index", [-1, 256])
@pytest.mark.parametrize("read", [gamma.current_entry, gamma.captured_entry])
def test_an_entry_outside_the_ramp_is_an_index_error(read, index):
    with pytest.raises(zentor_optimizer.ZentorIndexError) as raised:
        read(index)
    assert isinstance(raised.value, IndexError)


# A capture once made stays made for the module's life: these need a fresh one.

def test_before_any_capture_there_is_no_monitor_and_the_ramps_are_zero(fresh):
    seen = fresh("""
        result = [gamma.monitor() is None,
                  sorted(set(sum(gamma.current_ramp() + gamma.captured_ramp(), ())))]
        result += [refusal(way, zentor_optimizer.GammaNotCapturedError)
                   for way in (gamma.restore, lambda: gamma.adjust(2, 2, 2))]
    """)
    assert seen == [True, [0]] + ["the primary monitor could not be captured"] * 2


@pytest.mark.parametrize("call, reason", [
    ("GetMonitorInfoW", "monitor could not be captured"),
    ("GetDC", "monitor could not be captured"),
    ("GetDeviceGammaRamp", "ramp could not be read"),
])
def test_preview_refuses_when_nothing_could_be_captured(fresh, call, reason):
    seen = fresh(f"""
        machine.fail({call!r}, 1)
        try:
            with gamma.preview(2.0, 2.0, 2.0):
                result = ["entered"]
        except zentor_optimizer.GammaNotCapturedError as error:
            result = [str(error)]
        # The display kept its ramp: nothing was offered to it.
        gamma.capture()
        result.append(gamma.captured_entry(128))
    """)
    assert reason in seen[0]
    assert seen[1] == [32896] * 3


def test_capture_reports_none_when_the_monitor_cant_be_found(fresh):
    seen = fresh("""
        machine.fail("GetMonitorInfoW", 1)
        result = [[captured.monitor is None, captured.ramp_read]
                  for captured in (gamma.capture(), gamma.capture())]
    """)
    assert seen == [[True, False], [False, True]]


def test_over_a_ramp_that_cant_be_read_adjusting_offers_nothing(fresh):
    seen = fresh("""
        machine.fail("GetDeviceGammaRamp", 1)
        captured = gamma.capture()
        result = [captured.monitor is not None, captured.ramp_read]
        result += [refusal(way, zentor_optimizer.GammaNotCapturedError)
                   for way in (gamma.restore, lambda: gamma.adjust(2, 2, 2))]
        gamma.capture()  # reads the ramp the display kept
        result.append(gamma.captured_entry(128))
    """)
    assert seen == [True, False] + ["the primary monitor's gamma ramp could not be read"] * 2 \
        + [[32896] * 3]



# After a capture that succeeded, a later one that fails: what it reports
# depends on the step that failed. Between the two captures the monitor
# moves and the display is given another ramp, so that what is kept shows.
@pytest.mark.parametrize("call, monitor, ramp, reaches_display", [
    # the monitor can't be found: everything stays as it was
    ("GetMonitorInfoW", [0, 0, 2560, 1600], "earlier", True),
    # no device context: the new monitor, still captured over the earlier
    # ramp, and an adjustment reaches no display
    ("GetDC", [0, 0, 1920, 1200], "earlier", False),
    # the ramp can't be read: the new monitor with the earlier ramp
    ("GetDeviceGammaRamp", [0, 0, 1920, 1200], "earlier", True),
])
def test_a_capture_that_fails_after_a_good_one(fresh, call, monitor, ramp, reaches_display):
    seen = fresh(f"""
        gamma.capture()
        earlier = gamma.captured_ramp()
        gamma.adjust(1.5, 1.5, 1.5)  # what the display shows from now on
        showing = gamma.current_ramp()
        machine.set_monitor_rect(0, 0, 1920, 1200)
        machine.fail({call!r}, 1)
        captured = gamma.capture()
        edges = captured.monitor
        result = {{
            "monitor": [edges.left, edges.top, edges.right, edges.bottom],
            "ramp_read": captured.ramp_read,
            "ramp": "earlier" if gamma.captured_ramp() == earlier else
                    "showing" if gamma.captured_ramp() == showing else "other",
        }}
        gamma.adjust(0.5, 0.5, 0.5)
        darker = gamma.current_ramp()
        gamma.capture()  # reads what the display shows
        result["reached"] = gamma.captured_ramp() == darker
    """)
    assert seen == {"monitor": monitor, "ramp_read": True, "ramp": ramp,
                    "reached": reaches_display}
