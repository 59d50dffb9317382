"""The scaling module over the simulated machine's built-in panel:
recommended 125 %, from 100 % up to 225 %, beside an external monitor."""
import pytest

import zentor_optimizer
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


@pytest.mark.parametrize("percent, error, builtin", [
    (-1, zentor_optimizer.ZentorValueError, ValueError),
    (2**32, zentor_optimizer.ZentorValueError, ValueError),
    (150.0, zentor_optimizer.ZentorTypeError, TypeError),
    ("150", zentor_optimizer.ZentorTypeError, TypeError),
    (True, zentor_optimizer.ZentorTypeError, TypeError),  # would be 1, raised to 100 %
])
def test_set_takes_only_what_fits_its_argument(machine, capfd, percent, error, builtin):
    scaling.grab()
    with pytest.raises(error) as raised:
        scaling.set(percent)
    assert isinstance(raised.value, builtin)
    assert capfd.readouterr().out == ""  # never reached the library
    assert machine.builtin_scaling() == (-1, 0, 4)


# What the README says the library prints, byte for byte.
def test_a_request_of_2_to_the_31_is_printed_negative_and_lowered_to_the_maximum(capfd):
    scaling.grab()
    assert scaling.set(2**31) is True
    assert capfd.readouterr().out.startswith("setting dpi scale to -2147483648: GPU=")
    assert scaling.get() == 225


def test_a_set_that_cant_list_the_displays_prints_two_lines(machine, capfd):
    scaling.grab()
    machine.fail("QueryDisplayConfig", 1)
    scaling.set(150)
    first, second, rest = capfd.readouterr().out.split("\r\n")
    assert first == "setting dpi scale to 150: DpiHelper::GetPathsAndModes() failed"
    assert second.startswith("GPU=") and second.endswith(",Monitor=N/A")
    assert rest == ""


def test_a_grab_that_cant_list_the_displays_prints_without_a_line_end(machine, capfd):
    machine.fail("QueryDisplayConfig", 1)
    assert scaling.grab() is None
    assert capfd.readouterr().out == "DpiHelper::GetPathsAndModes() failed"


# The display a grab found stays remembered for the module's life: this
# needs a fresh one.

def test_before_any_grab_get_is_100_and_set_is_refused(fresh):
    seen = fresh("""
        result = [scaling.get(), scaling.set(150), scaling.set(100)]
        result.append(machine.builtin_scaling())
    """)
    assert seen == [100, False, False, [-1, 0, 4]]
