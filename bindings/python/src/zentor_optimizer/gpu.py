"""The NVIDIA GPUs, read through the ZentorNV_* exports."""
from __future__ import annotations

from dataclasses import dataclass
from typing import List, Optional

from ._library import Library, ZentorError, library

# ZentorNV_GPUxFullNameByChar serves positions 0 to 63.
_NAME_SIZE = 64


class DriverError(ZentorError):
    """ZentorNV_Initialize did not return 0; `status` is the driver's
    status (-2: no NVIDIA driver)."""

    def __init__(self, status: int) -> None:
        reason = "no NVIDIA driver" if status == -2 else "the NVIDIA driver refused"
        super().__init__(f"{reason} (status {status})")
        self.status = status


class GpuCountError(ZentorError):
    """ZentorNV_GPUCount returned -1: the GPUs can't be enumerated."""


class GpuSelectionError(ZentorError):
    """The GPU at `index` can't be selected: no such GPU, or its name can't
    be read (ZentorNV_GPUxGetHandle returned -1)."""

    def __init__(self, index: int, count: int) -> None:
        super().__init__(f"GPU {index} can't be selected ({count} NVIDIA GPUs)")
        self.index = index
        self.count = count


@dataclass(frozen=True)
class Gpu:
    """One GPU as read at one moment. A figure the driver does not give is
    None."""

    index: int
    handle: int  # the low 32 bits of the driver's handle: only an identifier
    name: str
    core_count: Optional[int]
    dedicated_memory_kb: Optional[int]
    available_memory_kb: Optional[int]
    utilization: Optional[int]  # graphics engine, percent busy


def gpus() -> List[Gpu]:
    """Every NVIDIA GPU, read afresh; an empty list when there is none."""
    lib = library()
    count = _count(lib)
    return [_read(lib, index, count) for index in range(count)]


def gpu(index: int) -> Gpu:
    """GPU `index` (0 to the count less one), read afresh: call it again to
    follow its utilisation and available memory."""
    lib = library()
    return _read(lib, index, _count(lib))


def _count(lib: Library) -> int:
    status = lib.ZentorNV_Initialize()
    if status != 0:
        raise DriverError(status)
    count = lib.ZentorNV_GPUCount()
    if count < 0:
        raise GpuCountError("the NVIDIA GPUs can't be enumerated")
    return int(count)


def _read(lib: Library, index: int, count: int) -> Gpu:
    # The library only compares the index with the count: a negative one
    # would read outside its table.
    if not 0 <= index < count:
        raise GpuSelectionError(index, count)
    handle = lib.ZentorNV_GPUxGetHandle(index)
    if handle == -1:
        raise GpuSelectionError(index, count)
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
        core_count=_value(lib.ZentorNV_GPUxCoreCount()),
        dedicated_memory_kb=_value(lib.ZentorNV_GPUxDedicatedVideoMemory()),
        available_memory_kb=_value(lib.ZentorNV_GPUxAvailableDedicatedVideoMemory()),
        utilization=_value(lib.ZentorNV_GPUxUtilization()),
    )


def _value(result: int) -> Optional[int]:
    return None if result == -1 else result
