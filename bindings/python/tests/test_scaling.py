"""The scaling module over the simulated machine's built-in panel:
recommended 125 %, from 100 % up to 225 %, beside an external monitor."""
import pytest

from zentor_optimizer import scaling


def test_grab_get_and_set(machine, capfd):
    assert scaling.grab() == 125
    assert scaling.get() == 125
    assert scaling.set(150) is True
    assert machine.builtin_scaling() == (-1, 1, 4)
    assert scaling.get() == 150
    # The library writes its line to file descriptor 1 itself.
    assert "setting dpi scale to 150: " in capfd.readouterr().out


def test_get_reads_the_display_afresh(machine):
    scaling.grab()
    machine.set_builtin_scaling(-1, 2, 4)
    assert scaling.get() == 175


@pytest.mark.parametrize("asked, now", [
    (300, 225),  # lowered to the display's maximum
    (50, 100),  # raised to 100
    (125, 125),  # in force already
])
def test_set_holds_the_request_within_the_display(asked, now):
    scaling.grab()
    assert scaling.set(asked) is True
    assert scaling.get() == now


@pytest.mark.parametrize("asked, refusal", [
    (110, None),  # not one of the percentages
    (150, "DisplayConfigSetDeviceInfo"),  # the platform says no
    (150, "DisplayConfigGetDeviceInfo"),  # the display's scaling can't be read
])
def test_a_refused_set_is_false_and_changes_nothing(machine, asked, refusal):
    scaling.grab()
    if refusal:
        machine.fail(refusal)
    assert scaling.set(asked) is False
    assert machine.builtin_scaling() == (-1, 0, 4)


def test_no_built_in_display_is_none_and_keeps_the_one_found_before(machine):
    assert scaling.grab() == 125
    machine.fail("QueryDisplayConfig", 1)
    assert scaling.grab() is None
    machine.set_builtin_scaling(-1, 1, 4)
    assert scaling.get() == 150


def test_get_is_100_when_the_platform_refuses(machine):
    scaling.grab()
    machine.set_builtin_scaling(-1, 2, 4)
    machine.fail("DisplayConfigGetDeviceInfo")
    assert scaling.get() == 100


@pytest.mark.parametrize("percent, error", [
    (-1, ValueError),
    (2**32, ValueError),
    (150.0, TypeError),
    ("150", TypeError),
])
def test_set_takes_only_what_fits_its_argument(percent, error):
    with pytest.raises(error):
        scaling.set(percent)


# The display a grab found stays remembered for the module's life: this
# needs a fresh one.

def test_before_any_grab_get_is_100_and_set_is_refused(fresh):
    seen = fresh("""
        result = [scaling.get(), scaling.set(150), scaling.set(100)]
        result.append(machine.builtin_scaling())
    """)
    assert seen == [100, False, False, [-1, 0, 4]]
