"""Checks of the arguments a host passes, made before anything reaches
ctypes: ctypes would wrap, round or refuse them in its own way."""
from __future__ import annotations

import math
import numbers
import operator
from ctypes import c_float
from typing import Any

from ._library import ZentorTypeError, ZentorValueError

__all__ = ["integer", "gamma", "brightness"]


def _refuse_bool(value: Any, name: str, wanted: str) -> None:
    # bool is an int to Python, so True would pass as 1: a flag where a
    # number is asked is a mistake, not a request.
    if isinstance(value, bool):
        raise ZentorTypeError(f"{name}: must be {wanted}, not bool")


def integer(value: Any, name: str) -> int:
    _refuse_bool(value, name, "an integer")
    try:
        return operator.index(value)
    except TypeError:
        raise ZentorTypeError(f"{name}: must be an integer, not {type(value).__name__}") from None


def _single(value: Any, name: str) -> float:
    # What the export receives is a 32-bit float: a double too large for
    # one becomes infinite there, one too small becomes 0.
    _refuse_bool(value, name, "a number")
    if not isinstance(value, numbers.Real):
        raise ZentorTypeError(f"{name}: must be a number, not {type(value).__name__}")
    try:
        double = float(value)
    except OverflowError:  # an integer past any float
        double = math.inf
    return float(c_float(double).value)


def gamma(value: Any, name: str) -> float:
    single = _single(value, name)
    if not (math.isfinite(single) and single > 0):
        raise ZentorValueError(f"{name}: must be a positive finite number, not {value!r}")
    return single


def brightness(value: Any, name: str = "brightness") -> float:
    single = _single(value, name)
    if not 0 <= single <= 1:  # NaN fails both
        raise ZentorValueError(f"{name}: must be a number from 0 to 1, not {value!r}")
    return single
