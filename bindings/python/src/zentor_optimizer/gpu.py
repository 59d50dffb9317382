"""The NVIDIA GPUs, read through the ZentorNV_* exports."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, List, Optional, Tuple

from . import _arguments
from ._library import Exports, ZentorError, library

__all__ = ["DriverError", "Gpu", "GpuCountError", "GpuList", "GpuSelectionError", "gpu",
           "gpus"]

# ZentorNV_GPUxFullNameByChar serves positions 0 to 63.
_NAME_SIZE = 64

# What each status of the driver's initialisation means, in the words zentor
# uses too; any other is "the NVIDIA driver reported an error".
_DRIVER_WORDS = {
    -2: "no NVIDIA driver is installed",
    -3: "the NVIDIA driver does not offer it",
    -6: "the NVIDIA kernel driver isn't loaded (no NVIDIA GPU was found)",
    -137: "this user may not use the NVIDIA driver",
}


def _driver_words(status: int) -> str:
    """The sentence for a status of ZentorNV_Initialize other than 0."""
    words = _DRIVER_WORDS.get(status, "the NVIDIA driver reported an error")
    return f"the NVIDIA driver interface is not available: {words} (status {status})"


class DriverError(ZentorError):
    """ZentorNV_Initialize did not return 0; `status` is the driver's
    status (-2: no NVIDIA driver)."""

    def __init__(self, status: int) -> None:
        super().__init__(_driver_words(status))
        self.status = status

    # Made again from its fields, not from its text, when unpickled (as a
    # process pool does with a worker's exception).
    def __reduce__(self) -> Tuple[Any, ...]:
        return type(self), (self.status,)


class GpuCountError(ZentorError):
    """ZentorNV_GPUCount returned -1: the GPUs can't be enumerated."""


class GpuSelectionError(ZentorError):
    """The GPU at `index` can't be selected: there is no such GPU among the
    `count` (`name_unreadable` False), or its name can't be read
    (ZentorNV_GPUxGetHandle returned -1; `name_unreadable` True)."""

    def __init__(self, index: int, count: int, name_unreadable: bool) -> None:
        reason = ("its name can't be read" if name_unreadable
                  else f"there is no such GPU (NVIDIA GPUs: {count})")
        super().__init__(f"GPU {index} can't be selected: {reason}")
        self.index = index
        self.count = count
        self.name_unreadable = name_unreadable

    def __reduce__(self) -> Tuple[Any, ...]:
        return type(self), (self.index, self.count, self.name_unreadable)


@dataclass(frozen=True)
class Gpu:
    """One GPU as read at one moment. A figure the driver does not give is
    None."""

    index: int
    # The library's identifier of the GPU, for telling GPUs apart: not shown.
    handle: int = field(repr=False)
    name: str  # name_bytes read as UTF-8, a byte that is not UTF-8 as U+FFFD
    name_bytes: bytes  # the name as the driver gives it, without its zero byte
    core_count: Optional[int]
    dedicated_memory_kb: Optional[int]
    # What applications may allocate: the capacity left after the driver's
    # own reservation, not the memory free at the moment.
    available_memory_kb: Optional[int]
    utilization: Optional[int]  # graphics engine, percent busy


class GpuList(List[Gpu]):
    """The GPUs that could be read, in index order; `unselectable` holds the
    indexes of those that could not be selected (their name can't be
    read)."""

    def __init__(self) -> None:
        super().__init__()
        self.unselectable: List[int] = []


def gpus() -> GpuList:
    """Every NVIDIA GPU, read afresh; an empty list when there is none. A GPU
    that can't be selected is left out and named in `unselectable`."""
    lib = library()
    count = _count(lib)
    found = GpuList()
    for index in range(count):
        try:
            found.append(_read(lib, index, count))
        except GpuSelectionError:
            found.unselectable.append(index)
    return found


def gpu(index: int) -> Gpu:
    """GPU `index` (0 to the count less one), read afresh: call it again to
    follow its utilisation and available memory."""
    index = _arguments.integer(index, "index")
    lib = library()
    return _read(lib, index, _count(lib))


def _count(lib: Exports) -> int:
    status = lib.ZentorNV_Initialize()
    if status != 0:
        raise DriverError(status)
    count = lib.ZentorNV_GPUCount()
    if count < 0:
        raise GpuCountError("the NVIDIA GPUs can't be enumerated")
    return int(count)


def _read(lib: Exports, index: int, count: int) -> Gpu:
    # The library only compares the index with the count: a negative one
    # would read outside its table.
    if not 0 <= index < count:
        raise GpuSelectionError(index, count, name_unreadable=False)
    handle = lib.ZentorNV_GPUxGetHandle(index)
    if handle == -1:
        raise GpuSelectionError(index, count, name_unreadable=True)
    name = bytearray()
    for position in range(_NAME_SIZE):
        character = lib.ZentorNV_GPUxFullNameByChar(position)
        if character == b"\0":
            break
        name += character
    return Gpu(
        index=index,
        handle=handle,
        name=name.decode("utf-8", errors="replace"),
        name_bytes=bytes(name),
        core_count=_value(lib.ZentorNV_GPUxCoreCount()),
        dedicated_memory_kb=_value(lib.ZentorNV_GPUxDedicatedVideoMemory()),
        available_memory_kb=_value(lib.ZentorNV_GPUxAvailableDedicatedVideoMemory()),
        utilization=_value(lib.ZentorNV_GPUxUtilization()),
    )


def _value(result: int) -> Optional[int]:
    return None if result == -1 else result
