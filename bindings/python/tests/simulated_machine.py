"""The simulated machine's C controls (platform/sim/control.h), for the
tests. Loaded beside the library, it is the machine the library runs over."""
import ctypes
from ctypes import POINTER, byref, c_char_p, c_int


class Machine:
    def __init__(self, path):
        self._controls = ctypes.CDLL(path)
        for name, arguments in (("zentor_sim_fail", (c_char_p, c_int)),
                                ("zentor_sim_set_builtin_scaling", (c_int, c_int, c_int)),
                                ("zentor_sim_builtin_scaling", (POINTER(c_int),) * 3),
                                ("zentor_sim_set_gpu_count", (c_int,))):
            function = getattr(self._controls, name)
            function.argtypes = arguments
            function.restype = c_int
        self._controls.zentor_sim_reset.argtypes = ()
        self._controls.zentor_sim_reset.restype = None

    def reset(self):
        """The default machine: a notebook with one NVIDIA GPU, a 2560x1600
        panel at 125 % (up to 225 %) with a linear ramp, an external monitor."""
        self._controls.zentor_sim_reset()

    def fail(self, call, times=-1):
        """The next `times` calls of the platform function `call` fail; -1:
        every call from now on."""
        self._check(self._controls.zentor_sim_fail(call.encode("ascii"), times), call)

    def set_gpu_count(self, count):
        self._check(self._controls.zentor_sim_set_gpu_count(count), count)

    def set_builtin_scaling(self, minimum, current, maximum):
        self._check(self._controls.zentor_sim_set_builtin_scaling(minimum, current, maximum),
                    "scaling")

    def builtin_scaling(self):
        """The built-in display's (minimum, current, maximum) steps from its
        recommended scaling."""
        steps = [c_int(), c_int(), c_int()]
        self._check(self._controls.zentor_sim_builtin_scaling(*map(byref, steps)), "scaling")
        return tuple(step.value for step in steps)

    @staticmethod
    def _check(result, what):
        if result != 0:
            raise ValueError(f"the simulated machine refused {what!r}")
