"""The sixteen exports, declared exactly as include/ZentorOptimizer.h has
them, and the one library per process that serves them."""
from __future__ import annotations

import ctypes
import errno
import os
import sys
from ctypes import POINTER, c_bool, c_char, c_float, c_int16, c_int32, c_uint16, c_uint32
from typing import Any, Dict, Optional, Protocol, Tuple, cast

__all__ = ["EXPORTS", "LIBRARY_FILE", "LIBRARY_VARIABLE", "Exports", "Library", "LibraryError",
           "ZentorError", "ZentorIndexError", "ZentorTypeError", "ZentorValueError", "library"]

LIBRARY_VARIABLE = "ZENTOR_OPTIMIZER_LIBRARY"
# On Linux the soname: the file a machine with only the run-time library has.
LIBRARY_FILE = "ZentorOptimizer.dll" if sys.platform == "win32" else "libZentorOptimizer.so.1"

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
    """An argument of a type the call does not take (a bool where a number
    is asked among them); it never reached the library."""


class ZentorIndexError(ZentorError, IndexError):
    """An index outside what the call reads; it never reached the library."""


class LibraryError(ZentorError, OSError):
    """The library can't be found or loaded, or the file found lacks an export.
    `errno` says which (ENOENT: not found; EACCES: not readable; ENOEXEC: not
    a library this process loads, or not this library; EINVAL: a
    ZENTOR_OPTIMIZER_LIBRARY that is no full path), `strerror` what went
    wrong and `filename` the file."""


# A pointer argument: what ctypes.byref() or ctypes.pointer() makes of a
# variable of the declared type.
CPointer = Any


class Exports(Protocol):
    """The loaded library as a type checker sees it: each export with the
    Python types ctypes converts its declared C types to (EXPORTS has the C
    types themselves)."""

    path: str

    def ZentorNV_Initialize(self) -> int: ...
    def ZentorNV_GPUCount(self) -> int: ...
    def ZentorNV_GPUxGetHandle(self, index: int) -> int: ...
    def ZentorNV_GPUxFullNameByChar(self, position: int) -> bytes: ...
    def ZentorNV_GPUxCoreCount(self) -> int: ...
    def ZentorNV_GPUxDedicatedVideoMemory(self) -> int: ...
    def ZentorNV_GPUxAvailableDedicatedVideoMemory(self) -> int: ...
    def ZentorNV_GPUxUtilization(self) -> int: ...
    def initMainGAMMARAMP(self) -> None: ...
    def adjustMainGAMMARAMP(self, red_gamma: float, green_gamma: float, blue_gamma: float,
                            brightness: float) -> None: ...
    def currentGAMMAelement(self, index: int, red: CPointer, green: CPointer,
                            blue: CPointer) -> None: ...
    def initialGAMMAelement(self, index: int, red: CPointer, green: CPointer,
                            blue: CPointer) -> None: ...
    def rectMainDisplay(self, right: CPointer, top: CPointer, left: CPointer, bottom: CPointer,
                        count: CPointer) -> bool: ...
    def grabMainScreen(self) -> int: ...
    def getMainScreenScaling(self) -> int: ...
    def setMainScreenScaling(self, percent: int) -> bool: ...


def _load(path: str) -> ctypes.CDLL:
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        if error.errno is not None:  # Windows: LoadLibrary's own code and words
            raise LibraryError(error.errno, error.strerror, path) from error
        # dlopen's words, which start with the path: the filename says it.
        words = str(error)
        if words.startswith(path + ": "):
            words = words[len(path) + 2:]
        code = next((code for code in (errno.ENOENT, errno.EACCES)
                     if words.endswith(os.strerror(code))), errno.ENOEXEC)
        raise LibraryError(code, words, path) from error


class Library:
    """A loaded ZentorOptimizer library; each export is an attribute of the
    same name, declared as EXPORTS says (typed as Exports has them)."""

    def __init__(self, path: str) -> None:
        dll = _load(path)
        for name, (result, arguments) in EXPORTS.items():
            try:
                function = getattr(dll, name)
            except AttributeError:
                raise LibraryError(errno.ENOEXEC, "not the ZentorOptimizer library: it has no "
                                   f"export {name}", path) from None
            function.restype = result
            function.argtypes = arguments
            setattr(self, name, function)
        self.path = path


_loaded: Optional[Exports] = None


def library() -> Exports:
    """The library, loaded on first use and kept for the life of the process
    (ctypes never unloads it). Looked for, in this order: the full path in
    ZENTOR_OPTIMIZER_LIBRARY (when set, nothing else is tried, and a value
    that is no full path is refused); the file beside this package; the
    platform's own search for the file name."""
    global _loaded
    if _loaded is None:
        _loaded = cast(Exports, _find())
    return _loaded


def _find() -> Library:
    named = os.environ.get(LIBRARY_VARIABLE)
    if named is not None:
        # A bare name would go to the platform's search and load whatever
        # the system has of that name.
        if not os.path.isabs(named):
            raise LibraryError(errno.EINVAL, f"{LIBRARY_VARIABLE} must be the library's full "
                               "path", named)
        return Library(named)
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_FILE)
    if os.path.isfile(beside):
        return Library(beside)
    try:
        return Library(LIBRARY_FILE)
    except LibraryError as error:
        if error.errno != errno.ENOENT:
            raise
        raise LibraryError(
            errno.ENOENT, f"not found: set {LIBRARY_VARIABLE} to its full path, put it beside "
            f"the package ({os.path.dirname(beside)}) or where the platform looks for "
            f"libraries ({error.strerror})", LIBRARY_FILE) from error
