"""ZentorOptimizer from Python: the NVIDIA GPUs (gpus(), gpu()), the primary
monitor's gamma ramp (the gamma module) and the built-in display's scaling
(the scaling module), over the library's sixteen C exports."""

# The library's version, which the package's metadata reads from here.
__version__ = "1.1.0"

from . import gamma, scaling
from ._library import (EXPORTS, LIBRARY_FILE, LIBRARY_VARIABLE, Exports, Library, LibraryError,
                       ZentorError, ZentorIndexError, ZentorTypeError, ZentorValueError, library)
from .gamma import GammaNotCapturedError, GammaPreviewActiveError, GammaPreviewEndedError
from .gpu import DriverError, Gpu, GpuCountError, GpuList, GpuSelectionError, gpu, gpus

__all__ = [
    "EXPORTS", "LIBRARY_FILE", "LIBRARY_VARIABLE", "Exports", "Library", "LibraryError",
    "ZentorError",
    "ZentorIndexError", "ZentorTypeError", "ZentorValueError", "library",
    "gamma", "scaling", "GammaNotCapturedError", "GammaPreviewActiveError",
    "GammaPreviewEndedError",
    "DriverError", "Gpu", "GpuCountError", "GpuList", "GpuSelectionError", "gpu", "gpus",
]
