"""The primary monitor's gamma ramp: capture it, apply ramps built from it,
read entries back, and preview a setting that is undone on leaving."""
from __future__ import annotations

from contextlib import contextmanager
from ctypes import byref, c_int16, c_uint16
from dataclasses import dataclass
from typing import Any, Callable, Iterator, NamedTuple, Optional, Tuple

from . import _arguments
from ._library import ZentorError, ZentorIndexError, library

__all__ = ["RAMP_SIZE", "Capture", "GammaNotCapturedError", "GammaPreview",
           "GammaPreviewActiveError", "GammaPreviewEndedError", "Monitor", "Ramp", "adjust",
           "capture", "captured_entry", "captured_ramp", "current_entry", "current_ramp",
           "monitor", "preview", "restore"]

RAMP_SIZE = 256


class GammaNotCapturedError(ZentorError):
    """The primary monitor or its gamma ramp could not be captured, so there
    is no ramp to build from or to put back."""


class GammaPreviewActiveError(ZentorError, RuntimeError):
    """A preview is showing already: a second one would capture the first
    one's setting and put that back."""


class GammaPreviewEndedError(ZentorError, RuntimeError):
    """The preview has ended and put its ramp back: a setting shown through
    it now would stay on the screen, with nothing to put it back."""


@dataclass(frozen=True)
class Monitor:
    """The primary monitor's rectangle. Each edge is the low 16 bits of the
    platform's 32-bit coordinate, signed, as the library reports it: an edge
    past 32767 reads negative."""

    left: int
    top: int
    right: int
    bottom: int

    @property
    def width(self) -> int:
        return self.right - self.left

    @property
    def height(self) -> int:
        return self.bottom - self.top


@dataclass(frozen=True)
class Capture:
    """What capture() got: the monitor (None when no capture of it ever
    succeeded) and whether a ramp is captured to build from (False when the
    display's ramp could not be read: it is then all zero)."""

    monitor: Optional[Monitor]
    ramp_read: bool


class Ramp(NamedTuple):
    """A whole ramp: 256 entries from 0 to 65535 per channel."""

    red: Tuple[int, ...]
    green: Tuple[int, ...]
    blue: Tuple[int, ...]


def capture() -> Capture:
    """Captures the primary monitor and the ramp in force now; every later
    adjust() builds on this ramp until the next capture.

    After a capture that succeeded, a later one that fails reports according
    to the step that failed. Where the monitor can't be found, it keeps
    everything: the earlier monitor and ramp. Where the monitor is found but
    the screen's device context is not, it reports the new monitor and
    still counts as captured, over the earlier ramp, but later adjustments
    reach no display (until a capture succeeds again). Where only the ramp
    can't be read, it reports the new monitor with the earlier ramp."""
    library().initMainGAMMARAMP()
    return _captured()


def monitor() -> Optional[Monitor]:
    """The monitor of the last capture that succeeded, or None when none
    has."""
    right, top, left, bottom, count = (c_int16() for _ in range(5))
    if not library().rectMainDisplay(byref(right), byref(top), byref(left), byref(bottom),
                                     byref(count)):
        return None
    return Monitor(left=left.value, top=top.value, right=right.value, bottom=bottom.value)


def adjust(red: float, green: float, blue: float, brightness: float = 1.0) -> None:
    """Builds a ramp from the captured one (each channel scaled by brightness,
    0 to 1, and raised to 1 / its gamma, a positive finite number) and offers
    it to the display. Adjustments do not add up: adjust(1, 1, 1, 1) puts the
    captured ramp back. Raises ZentorValueError for an argument out of range
    and GammaNotCapturedError when no ramp is captured, offering nothing. The
    library reports no outcome: whether the display took the ramp shows only
    in the ramp a later capture reads."""
    setting = _setting(red, green, blue, brightness)
    _require_ramp(_captured())
    library().adjustMainGAMMARAMP(*setting)


def restore() -> None:
    """Puts the captured ramp back on the display (GammaNotCapturedError
    when none is captured)."""
    adjust(1.0, 1.0, 1.0, 1.0)


def current_entry(index: int) -> Tuple[int, int, int]:
    """Entry `index` (0 to 255) of red, green and blue of the ramp the last
    adjust() computed (all zero before the first)."""
    return _entry(library().currentGAMMAelement, index)


def captured_entry(index: int) -> Tuple[int, int, int]:
    """Entry `index` (0 to 255) of red, green and blue of the captured ramp
    (all zero before the first capture)."""
    return _entry(library().initialGAMMAelement, index)


def current_ramp() -> Ramp:
    """All 256 entries of the ramp the last adjust() computed."""
    return _ramp(current_entry)


def captured_ramp() -> Ramp:
    """All 256 entries of the captured ramp."""
    return _ramp(captured_entry)


class GammaPreview:
    """The preview in progress: `monitor` is the captured monitor, and
    adjust() shows another setting, still built from the captured ramp,
    while the preview lasts (GammaPreviewEndedError once its block has
    ended)."""

    def __init__(self, captured: Monitor) -> None:
        self.monitor = captured
        self.ended = False

    def adjust(self, red: float, green: float, blue: float, brightness: float = 1.0) -> None:
        if self.ended:
            raise GammaPreviewEndedError(
                "the gamma preview has ended: start another to show a setting")
        adjust(red, green, blue, brightness)


# The library holds one captured ramp: a preview inside another would put
# back the outer one's setting.
_previewing = False


@contextmanager
def preview(red: float = 1.0, green: float = 1.0, blue: float = 1.0,
            brightness: float = 1.0) -> Iterator[GammaPreview]:
    """Captures the ramp in force, shows the setting, and puts the captured
    ramp back on leaving the block, also when it raises. Changing nothing, it
    raises ZentorValueError for an argument out of range, GammaNotCapturedError
    when the capture fails or read no ramp, and GammaPreviewActiveError while
    another preview is showing. Calling capture() inside the block would make
    the ramp shown then the one put back."""
    global _previewing
    setting = _setting(red, green, blue, brightness)
    if _previewing:
        raise GammaPreviewActiveError(
            "a gamma preview is showing already: end it before starting another")
    shown_on = _require_ramp(capture())
    library().adjustMainGAMMARAMP(*setting)
    _previewing = True
    showing = GammaPreview(shown_on)
    try:
        yield showing
    finally:
        showing.ended = True
        _previewing = False
        restore()


def _setting(red: Any, green: Any, blue: Any, brightness: Any) -> Tuple[float, ...]:
    return (_arguments.gamma(red, "red"), _arguments.gamma(green, "green"),
            _arguments.gamma(blue, "blue"), _arguments.brightness(brightness))


def _captured() -> Capture:
    found = monitor()
    # A ramp that could not be read stays all zero: building on it, or
    # putting it back, would mean a black screen.
    ramp_read = found is not None and any(any(captured_entry(index))
                                          for index in range(RAMP_SIZE))
    return Capture(found, ramp_read)


def _require_ramp(captured: Capture) -> Monitor:
    if captured.monitor is None:
        raise GammaNotCapturedError("the primary monitor could not be captured")
    if not captured.ramp_read:
        raise GammaNotCapturedError("the primary monitor's gamma ramp could not be read")
    return captured.monitor


def _entry(read: Callable[..., Any], index: int) -> Tuple[int, int, int]:
    index = _arguments.integer(index, "index")
    # Out of range the library leaves the variables as they were, which
    # would pass for an entry of 0.
    if not 0 <= index < RAMP_SIZE:
        raise ZentorIndexError(f"ramp index {index} is not from 0 to {RAMP_SIZE - 1}")
    red, green, blue = c_uint16(), c_uint16(), c_uint16()
    read(index, byref(red), byref(green), byref(blue))
    return red.value, green.value, blue.value


def _ramp(entry: Callable[[int], Tuple[int, int, int]]) -> Ramp:
    red, green, blue = zip(*(entry(index) for index in range(RAMP_SIZE)))
    return Ramp(red, green, blue)
