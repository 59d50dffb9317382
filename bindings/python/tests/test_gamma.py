"""The gamma module over the simulated machine's 2560x1600 primary monitor,
whose ramp starts linear. What the display shows is read back the way a
host reads it: a new capture reads the ramp in force."""
import pytest

from zentor_optimizer import gamma
from zentor_optimizer.gamma import Monitor, Ramp

LINEAR = tuple(index * 257 for index in range(256))


def shown():
    """The ramp the display shows now."""
    gamma.capture()
    return gamma.captured_ramp()


def test_capture_reads_the_monitor_and_its_ramp():
    monitor = gamma.capture()
    assert monitor == Monitor(left=0, top=0, right=2560, bottom=1600)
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


@pytest.mark.parametrize("index", [-1, 256])
@pytest.mark.parametrize("read", [gamma.current_entry, gamma.captured_entry])
def test_an_entry_outside_the_ramp_is_an_index_error(read, index):
    with pytest.raises(IndexError):
        read(index)


# A capture once made stays made for the module's life: these need a fresh one.

def test_before_any_capture_there_is_no_monitor_and_the_ramps_are_zero(fresh):
    seen = fresh("""
        result = [gamma.monitor() is None,
                  sorted(set(sum(gamma.current_ramp() + gamma.captured_ramp(), ())))]
    """)
    assert seen == [True, [0]]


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
        result = [gamma.capture() is None, gamma.capture() is None]
    """)
    assert seen == [True, False]

