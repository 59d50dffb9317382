"""ZentorOptimizer from Python: the NVIDIA GPUs (gpus(), gpu()), the primary
monitor's gamma ramp (the gamma module) and the built-in display's scaling
(the scaling module), over the library's sixteen C exports."""

# The library's version, which the package's metadata reads from here.
__version__ = "1.1.0"

from . import gamma, scaling
from ._library import EXPORTS, LIBRARY_FILE, LIBRARY_VARIABLE, Library, LibraryError, ZentorError, library
from .gamma import GammaNotCapturedError
from .gpu import DriverError, Gpu, GpuCountError, GpuSelectionError, gpu, gpus

__all__ = [
    "EXPORTS", "LIBRARY_FILE", "LIBRARY_VARIABLE", "Library", "LibraryError", "ZentorError", "library",
    "gamma", "scaling", "GammaNotCapturedError",
    "DriverError", "Gpu", "GpuCountError", "GpuSelectionError", "gpu", "gpus",
]
