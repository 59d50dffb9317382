"""A library loaded as a host loads it, afresh (its state at zero), and
unloaded again when its context ends."""
import _ctypes
import ctypes
import os


class LoadedLibrary:
    def __init__(self, path):
        self.handle = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)

    def close(self):
        _ctypes.dlclose(self.handle._handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
