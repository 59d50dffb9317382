"""The built-in display's scaling: find the display, read and set its
percentage. The library prints its diagnostic lines (each set(), and a
grab() whose path query fails) straight to the process's standard output,
file descriptor 1, past sys.stdout."""
from __future__ import annotations

from typing import Optional

from . import _arguments
from ._library import ZentorValueError, library

__all__ = ["PERCENTAGES", "get", "grab", "set"]

# The percentages a display's scaling moves between.
PERCENTAGES = (100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500)

_UINT32_MAX = 0xFFFFFFFF


def grab() -> Optional[int]:
    """Finds the built-in display among the active ones, remembers it for
    get() and set(), and returns its scaling percentage. None when there is
    none; the display remembered before is then kept."""
    percent = library().grabMainScreen()
    return None if percent == -1 else int(percent)


def get() -> int:
    """The remembered display's scaling, read afresh. 100 also when the
    platform refuses to tell (the display is gone, or none was ever
    grabbed): the library can't tell that apart."""
    return int(library().getMainScreenScaling())


def set(percent: int) -> bool:
    """Asks for `percent` on the remembered display. Below 100 counts as
    100 and above the display's maximum as that maximum. True when it was
    in force already or the platform accepted it; False when refused: a
    percentage not in PERCENTAGES, a platform that says no, or no display's
    scaling to read (also before any grab()). Read the result with get().
    The library prints its line (two when it can't list the displays),
    with the request as a signed number: 2**31 and above read negative."""
    percent = _arguments.integer(percent, "percent")
    # ctypes would wrap a negative or too large number into another request.
    if not 0 <= percent <= _UINT32_MAX:
        raise ZentorValueError(f"percent: {percent} is not from 0 to {_UINT32_MAX}")
    return bool(library().setMainScreenScaling(percent))
