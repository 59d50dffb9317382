"""The simulated machine's C controls (platform/sim/control.h), for the
tests. Loaded from the file the library links, it is the machine the
library runs over."""
import ctypes
from ctypes import POINTER, byref, c_char_p, c_int


class Machine:
    def __init__(self, path):
        self.path = path
        self._controls = ctypes.CDLL(path)
        for name, result, arguments in (
                ("zentor_sim_reset", None, ()),
                ("zentor_sim_call_name", c_char_p, (c_int,)),
                ("zentor_sim_fail", c_int, (c_char_p, c_int)),
                ("zentor_sim_fail_with", c_int, (c_char_p, c_int, c_int)),
                ("zentor_sim_set_builtin_scaling", c_int, (c_int, c_int, c_int)),
                ("zentor_sim_builtin_scaling", c_int, (POINTER(c_int),) * 3),
                ("zentor_sim_set_gpu_count", c_int, (c_int,)),
                ("zentor_sim_set_gpu_name", c_int, (c_int, c_char_p)),
                ("zentor_sim_set_driver_installed", None, (c_int,)),
                ("zentor_sim_set_monitor_rect", None, (c_int,) * 4)):
            function = getattr(self._controls, name)
            function.argtypes = arguments
            function.restype = result

    def reset(self):
        """The default machine: a notebook with one NVIDIA GPU, a 2560x1600
        panel at 125 % (up to 225 %) with a linear ramp, an external monitor."""
        self._controls.zentor_sim_reset()

    def call_names(self):
        """Every call name the machine serves, in its list's order."""
        names = []
        while (name := self._controls.zentor_sim_call_name(len(names))) is not None:
            names.append(name.decode("ascii"))
        return names

    def fail(self, call, times=-1, status=0):
        """The next `times` calls of the platform function `call` fail (with
        `status`, 0: their usual failure); -1: every call from now on."""
        self._check(self._controls.zentor_sim_fail_with(call.encode("ascii"), times, status),
                    call)

    def accepts(self, call):
        """Whether zentor_sim_fail knows `call`; the fault it arms ends at once."""
        return self._controls.zentor_sim_fail(call.encode("ascii"), 0) == 0

    def set_gpu_count(self, count):
        self._check(self._controls.zentor_sim_set_gpu_count(count), count)

    def set_gpu_name(self, index, name):
        self._check(self._controls.zentor_sim_set_gpu_name(index, name), index)

    def set_driver_installed(self, installed):
        self._controls.zentor_sim_set_driver_installed(installed)

    def set_monitor_rect(self, left, top, right, bottom):
        self._controls.zentor_sim_set_monitor_rect(left, top, right, bottom)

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
