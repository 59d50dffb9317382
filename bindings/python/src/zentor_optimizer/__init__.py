"""ZentorOptimizer from Python: the NVIDIA GPUs (gpus(), gpu()), the primary
monitor's gamma ramp (the gamma module) and the built-in display's scaling
(the scaling module), over the library's sixteen C exports."""
from . import gamma, scaling
from ._library import (EXPORTS, LIBRARY_FILE, LIBRARY_VARIABLE, Library, LibraryError,
                       ZentorError, ZentorIndexError, ZentorTypeError, ZentorValueError, library)
from .gamma import GammaNotCapturedError, GammaPreviewActiveError
from .gpu import DriverError, Gpu, GpuCountError, GpuList, GpuSelectionError, gpu, gpus

__all__ = [
    "EXPORTS", "LIBRARY_FILE", "LIBRARY_VARIABLE", "Library", "LibraryError", "ZentorError",
    "ZentorIndexError", "ZentorTypeError", "ZentorValueError", "library",
    "gamma", "scaling", "GammaNotCapturedError", "GammaPreviewActiveError",
    "DriverError", "Gpu", "GpuCountError", "GpuList", "GpuSelectionError", "gpu", "gpus",
]
