"""The sixteen exports, declared exactly as include/ZentorOptimizer.h has
them, and the one library per process that serves them."""
from __future__ import annotations

import ctypes
import os
import sys
from ctypes import POINTER, c_bool, c_char, c_float, c_int16, c_int32, c_uint16, c_uint32
from typing import Any, Dict, Optional, Tuple

__all__ = ["EXPORTS", "LIBRARY_FILE", "LIBRARY_VARIABLE", "Library", "LibraryError",
           "ZentorError", "ZentorIndexError", "ZentorTypeError", "ZentorValueError", "library"]

LIBRARY_VARIABLE = "ZENTOR_OPTIMIZER_LIBRARY"
LIBRARY_FILE = "ZentorOptimizer.dll" if sys.platform == "win32" else "libZentorOptimizer.so"

_RAMP_ENTRY = (c_int32, POINTER(c_uint16), POINTER(c_uint16), POINTER(c_uint16))

# name: (result, arguments). ctypes assumes a C int result unless told, so
# every result is spelled out: bool and char are one byte, and a 32-bit -1
# must stay -1 rather than turn into 4294967295.
EXPORTS: Dict[str, Tuple[Any, Tuple[Any, ...]]] = {
    "ZentorNV_Initialize": (c_int32, ()),
    "ZentorNV_GPUCount": (c_int32, ()),
    "ZentorNV_GPUxGetHandle": (c_int32, (c_int32,)),
    "ZentorNV_GPUxFullNameByChar": (c_char, (c_int32,)),
    "ZentorNV_GPUxCoreCount": (c_int32, ()),
    "ZentorNV_GPUxDedicatedVideoMemory": (c_int32, ()),
    "ZentorNV_GPUxAvailableDedicatedVideoMemory": (c_int32, ()),
    "ZentorNV_GPUxUtilization": (c_int32, ()),
    "initMainGAMMARAMP": (None, ()),
    "adjustMainGAMMARAMP": (None, (c_float, c_float, c_float, c_float)),
    "currentGAMMAelement": (None, _RAMP_ENTRY),
    "initialGAMMAelement": (None, _RAMP_ENTRY),
    "rectMainDisplay": (c_bool, (POINTER(c_int16),) * 5),
    "grabMainScreen": (c_int32, ()),
    "getMainScreenScaling": (c_int32, ()),
    "setMainScreenScaling": (c_bool, (c_uint32,)),
}


class ZentorError(Exception):
    """Base of every error this package raises."""


class ZentorValueError(ZentorError, ValueError):
    """An argument of the right type whose value the call does not take; it
    never reached the library."""


class ZentorTypeError(ZentorError, TypeError):
    """An argument of a type the call does not take; it never reached the
    library."""


class ZentorIndexError(ZentorError, IndexError):
    """An index outside what the call reads; it never reached the library."""


class LibraryError(ZentorError, OSError):
    """The library can't be found or loaded, or the file found lacks an export."""


class Library:
    """A loaded ZentorOptimizer library; each export is an attribute of the
    same name, declared as EXPORTS says."""

    def __init__(self, path: str) -> None:
        try:
            dll = ctypes.CDLL(path)
        except OSError as error:
            raise LibraryError(f"cannot load {path}: {error}") from error
        for name, (result, arguments) in EXPORTS.items():
            try:
                function = getattr(dll, name)
            except AttributeError:
                raise LibraryError(
                    f"{path} is not the ZentorOptimizer library: it has no export {name}") from None
            function.restype = result
            function.argtypes = arguments
            setattr(self, name, function)
        self.path = path

    def __getattr__(self, name: str) -> Any:
        # Only reached for names __init__ did not set: tells a type checker
        # that the exports are there without a second list of them.
        raise AttributeError(name)


_loaded: Optional[Library] = None


def library() -> Library:
    """The library, loaded on first use and kept for the life of the process
    (ctypes never unloads it). Looked for, in this order: the full path in
    ZENTOR_OPTIMIZER_LIBRARY (when set, nothing else is tried); the file
    beside this package; the platform's own search for the file name."""
    global _loaded
    if _loaded is None:
        _loaded = _find()
    return _loaded


def _find() -> Library:
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return Library(named)
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_FILE)
    if os.path.isfile(beside):
        return Library(beside)
    try:
        return Library(LIBRARY_FILE)
    except LibraryError as error:
        raise LibraryError(
            f"{LIBRARY_FILE} not found: set {LIBRARY_VARIABLE} to its full path, put it beside "
            f"the package ({os.path.dirname(beside)}) or where the platform looks for "
            f"libraries ({error})") from error
