"""A private X server for tests that need a real display.

Debian's Xorg with the dummy video driver and one 1920x1080 mode, started as
root on a free display number and stopped again, with its config and log in a
temporary folder of its own. Unlike Xvfb it keeps a gamma ramp, which the
tests read and set here independently of what they test: over libX11 and
libXxf86vm as Wine does (the screen's ramp), and over XCB's RandR for the
primary output's CRTC, whose 16-bit entries the server keeps exactly.

    with XorgDisplay(work_dir) as x:
        environment["DISPLAY"] = x.display
        red, green, blue = x.read_ramp()

Run as a program it serves a test in another language: it prints the
server's display and process id on one line, and stops the server when its
standard input closes (also when the test dies).

    python3 xorg_display.py WORK_DIR
"""
import ctypes
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

from display_range import server_numbers
from log_tail import log_tail
from processes import entered, stop

DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"
RAMP_SIZE = 256  # entries per channel in the tests' ramps, as the platform has them
SOCKET_FOLDER = "/tmp/.X11-unix"

# No input devices: the dummy server needs none, and hot-plugged ones would be
# the machine's own.
CONFIG = """\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoAddGPU" "false"
EndSection

Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 16384
EndSection

Section "Monitor"
    Identifier "monitor"
    HorizSync 30-140
    VertRefresh 50-75
    Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
EndSection

Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1920x1080"
    EndSubSection
EndSection
"""

_libraries = None
_x_errors = []


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


# Xlib's own handler ends the process, which would leave the server running.
@ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))
def _record_x_error(_, event):
    _x_errors.append(event.contents.error_code)
    return 0


def _x_libraries():
    """libX11 and libXxf86vm with the prototypes used here; raises OSError when missing."""
    global _libraries
    if _libraries is None:
        x11 = ctypes.CDLL("libX11.so.6")
        vm = ctypes.CDLL("libXxf86vm.so.1")
        pointer, channel = ctypes.c_void_p, ctypes.POINTER(ctypes.c_ushort)
        x11.XOpenDisplay.restype = pointer
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [pointer]
        x11.XDefaultScreen.argtypes = [pointer]
        x11.XSync.argtypes = [pointer, ctypes.c_int]
        vm.XF86VidModeGetGammaRampSize.argtypes = [pointer, ctypes.c_int,
                                                   ctypes.POINTER(ctypes.c_int)]
        vm.XF86VidModeGetGammaRamp.argtypes = [pointer, ctypes.c_int, ctypes.c_int,
                                               channel, channel, channel]
        vm.XF86VidModeSetGammaRamp.argtypes = vm.XF86VidModeGetGammaRamp.argtypes
        x11.XSetErrorHandler.restype = ctypes.c_void_p
        x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler(ctypes.cast(_record_x_error, ctypes.c_void_p))
        _libraries = x11, vm
    return _libraries


class _Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class _ScreenIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


_xcb_libraries = None


def _xcb():
    """libxcb, libxcb-randr and the C library's free, with the prototypes used here."""
    global _xcb_libraries
    if _xcb_libraries is None:
        xcb, randr = ctypes.CDLL("libxcb.so.1"), ctypes.CDLL("libxcb-randr.so.0")
        libc = ctypes.CDLL(None)
        pointer, cookie, channel = ctypes.c_void_p, _Cookie, ctypes.POINTER(ctypes.c_uint16)
        for function, result, arguments in (
                (xcb.xcb_connect, pointer, [ctypes.c_char_p, pointer]),
                (xcb.xcb_connection_has_error, ctypes.c_int, [pointer]),
                (xcb.xcb_disconnect, None, [pointer]),
                (xcb.xcb_get_setup, pointer, [pointer]),
                (xcb.xcb_setup_roots_iterator, _ScreenIterator, [pointer]),
                (xcb.xcb_request_check, pointer, [pointer, cookie]),
                (randr.xcb_randr_query_version, cookie, [pointer, ctypes.c_uint32,
                                                         ctypes.c_uint32]),
                (randr.xcb_randr_query_version_reply, pointer, [pointer, cookie, pointer]),
                (randr.xcb_randr_get_output_primary, cookie, [pointer, ctypes.c_uint32]),
                (randr.xcb_randr_get_output_primary_reply, pointer, [pointer, cookie, pointer]),
                (randr.xcb_randr_get_output_info, cookie, [pointer, ctypes.c_uint32,
                                                           ctypes.c_uint32]),
                (randr.xcb_randr_get_output_info_reply, pointer, [pointer, cookie, pointer]),
                (randr.xcb_randr_get_crtc_gamma, cookie, [pointer, ctypes.c_uint32]),
                (randr.xcb_randr_get_crtc_gamma_reply, pointer, [pointer, cookie, pointer]),
                (randr.xcb_randr_get_crtc_gamma_red, channel, [pointer]),
                (randr.xcb_randr_get_crtc_gamma_green, channel, [pointer]),
                (randr.xcb_randr_get_crtc_gamma_blue, channel, [pointer]),
                (randr.xcb_randr_set_crtc_gamma_checked, cookie,
                 [pointer, ctypes.c_uint32, ctypes.c_uint16, channel, channel, channel]),
                (libc.free, None, [pointer])):
            function.restype, function.argtypes = result, arguments
        _xcb_libraries = xcb, randr, libc
    return _xcb_libraries


def xorg_available():
    """Whether Xorg, its dummy driver and the client libraries are installed."""
    if shutil.which("Xorg") is None or not os.path.exists(DUMMY_DRIVER):
        return False
    try:
        _x_libraries()
    except OSError:
        return False
    return True


def _nearest(index, size, other_size):
    """The index at the same place of a scale of other_size entries."""
    return (2 * index * (other_size - 1) + size - 1) // (2 * (size - 1))


def _lock_file(number):
    return f"/tmp/.X{number}-lock"


def _socket(number):
    return os.path.join(SOCKET_FOLDER, f"X{number}")


def _taken(number):
    """Whether a server or a proxy holds the number: its lock, its socket, or
    its name in the abstract namespace (all a proxy takes)."""
    if os.path.exists(_lock_file(number)) or os.path.exists(_socket(number)):
        return True
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect("\0" + _socket(number))
        except OSError:
            return False
    return True


def _lock_owner(number):
    try:
        with open(_lock_file(number), encoding="ascii") as lock:
            return int(lock.read().strip())
    except (OSError, ValueError):
        return None


class XorgDisplay:
    """The server, from entering the context to leaving it; `display` is its ":N"."""

    # Until the server runs.
    display = folder = server = number = None
    made_socket_folder = False

    def __init__(self, work_dir, timeout=30):
        self.work_dir = work_dir
        self.timeout = timeout

    def __enter__(self):
        if not xorg_available():
            raise RuntimeError("Xorg with the dummy video driver is not installed "
                               "(xserver-xorg-core, xserver-xorg-video-dummy, libxxf86vm1; "
                               "scripts/install-deps.sh installs them)")
        self.made_socket_folder = not os.path.isdir(SOCKET_FOLDER)
        self.folder = tempfile.mkdtemp(prefix="zentor-xorg-", dir=self.work_dir)
        return entered(self, self._start, self._stop)

    def __exit__(self, *exc):
        self._stop()

    def _start(self):
        config = os.path.join(self.folder, "xorg.conf")
        with open(config, "w", encoding="ascii") as file:
            file.write(CONFIG)
        # An empty folder of snippets in place of the machine's /etc/X11/xorg.conf.d.
        snippets = os.path.join(self.folder, "xorg.conf.d")
        os.mkdir(snippets)
        log = os.path.join(self.folder, "Xorg.log")
        output = os.path.join(self.folder, "Xorg.out")

        numbers = server_numbers()
        for number in numbers:
            if _taken(number):
                continue
            with open(output, "wb") as out:
                # -sharevts -novtswitch: the server takes no console of its own.
                self.server = subprocess.Popen(
                    ["Xorg", f":{number}", "-nolisten", "tcp", "-noreset",
                     "-sharevts", "-novtswitch",
                     "-config", config, "-configdir", snippets, "-logfile", log],
                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
            self.number = number
            if self._wait_until_ready():
                self.display = f":{number}"
                return
            if (self.server.poll() is not None
                    and any(taken in log_tail(output, 20) for taken in (
                        "Server is already active", "Cannot establish any listening sockets"))):
                # Another server took this number between the look and the start
                # (and may be gone again by now, its lock with it).
                self.server = None
                continue
            status = self.server.poll()
            what = (f"ended with exit status {status}" if status is not None
                    else f"accepted no connection within {self.timeout} s")
            raise RuntimeError(f"Xorg on :{number} {what}; the end of its log:\n{log_tail(log, 20)}"
                               f"the end of its output:\n{log_tail(output, 20)}")
        raise RuntimeError(f"no free X display number from :{numbers[0]} to :{numbers[-1]}")

    def _wait_until_ready(self):
        x11, _ = _x_libraries()
        display = f":{self.number}"
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline and self.server.poll() is None:
            # The lock tells that the server answering is this one.
            if _lock_owner(self.number) == self.server.pid:
                connection = x11.XOpenDisplay(display.encode())
                if connection:
                    x11.XCloseDisplay(connection)
                    return True
            time.sleep(0.1)
        return False

    def _stop(self):
        try:
            if self.server is not None:
                stop(self.server)
                # A server that had no time to clean up leaves its lock and socket.
                if _lock_owner(self.number) == self.server.pid:
                    for path in (_lock_file(self.number), _socket(self.number)):
                        if os.path.lexists(path):
                            os.remove(path)
                self.server = None
            if self.made_socket_folder:
                try:
                    os.rmdir(SOCKET_FOLDER)
                except OSError:
                    pass  # another server has its socket there by now
        finally:
            if self.folder is not None:
                shutil.rmtree(self.folder, ignore_errors=True)
                self.folder = None
            self.display = None

    def _gamma(self, operation):
        """Runs operation(vm, connection, screen, size) on a connection of its own."""
        x11, vm = _x_libraries()
        connection = x11.XOpenDisplay(self.display.encode())
        if not connection:
            raise RuntimeError(f"cannot connect to the X server on {self.display}")
        try:
            _x_errors.clear()
            screen = x11.XDefaultScreen(connection)
            size = ctypes.c_int()
            if not vm.XF86VidModeGetGammaRampSize(connection, screen, ctypes.byref(size)) \
                    or size.value < 2:
                raise RuntimeError(f"the X server on {self.display} has no gamma ramp")
            result = operation(vm, connection, screen, size.value)
            x11.XSync(connection, 0)
            if _x_errors:
                raise RuntimeError(f"the X server on {self.display} answered with X error "
                                   f"{_x_errors[0]}")
            return result
        finally:
            x11.XCloseDisplay(connection)

    # The server's ramp may have another size than the platform's 256 entries:
    # each entry is then taken from the nearest place of the other scale.

    def read_ramp(self):
        """The server's ramp as it is in force: (red, green, blue), 256 entries each."""
        def read(vm, connection, screen, size):
            channels = [(ctypes.c_ushort * size)() for _ in range(3)]
            if not vm.XF86VidModeGetGammaRamp(connection, screen, size, *channels):
                raise RuntimeError(f"the X server on {self.display} did not give its ramp")
            return tuple([channel[_nearest(i, RAMP_SIZE, size)] for i in range(RAMP_SIZE)]
                         for channel in channels)
        return self._gamma(read)

    def set_ramp(self, red, green, blue):
        """Puts a ramp of 256 entries per channel on the server (which may keep
        fewer bits of each entry: read_ramp tells what it shows)."""
        def write(vm, connection, screen, size):
            channels = [(ctypes.c_ushort * size)(
                *(ramp[_nearest(i, size, RAMP_SIZE)] for i in range(size)))
                for ramp in (red, green, blue)]
            if not vm.XF86VidModeSetGammaRamp(connection, screen, size, *channels):
                raise RuntimeError(f"the X server on {self.display} refused the ramp")
        self._gamma(write)



def dummy_display_for(test, environment):
    """A dummy X server in `test`'s folder, stopped with the test, and named
    by DISPLAY in `environment` (the test's process's or a child's)."""
    display = test.enterContext(XorgDisplay(test.folder.name))
    environment["DISPLAY"] = display.display
    return display

def main(arguments):
    if len(arguments) != 1:
        print("usage: xorg_display.py WORK_DIR", file=sys.stderr)
        return 2
    try:
        with XorgDisplay(arguments[0]) as x:
            print(x.display, x.server.pid, flush=True)
            sys.stdin.read()
    except RuntimeError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))


# The replies' fixed fields, at their offsets in the protocol's layout.
_PRIMARY_OUTPUT_AT = 8   # GetOutputPrimary: the output
_OUTPUT_CRTC_AT = 12     # GetOutputInfo: the CRTC
_GAMMA_SIZE_AT = 8       # GetCrtcGamma: the size


def _primary_crtc_gamma(display, operation):
    """Runs operation(xcb, randr, connection, crtc, reply of GetCrtcGamma) on
    the CRTC of the primary output, over a connection of its own."""
    xcb, randr, libc = _xcb()
    connection = xcb.xcb_connect(display.encode(), None)
    try:
        if xcb.xcb_connection_has_error(connection):
            raise RuntimeError(f"cannot connect to the X server on {display}")

        def reply(wait, cookie):
            answer = wait(connection, cookie, None)
            if not answer:
                raise RuntimeError(f"the X server on {display} refused a RandR request")
            return answer

        def take(answer, offset):
            value = ctypes.c_uint32.from_address(answer + offset).value
            libc.free(answer)
            return value

        libc.free(reply(randr.xcb_randr_query_version_reply,
                        randr.xcb_randr_query_version(connection, 1, 3)))
        root = ctypes.c_uint32.from_address(
            xcb.xcb_setup_roots_iterator(xcb.xcb_get_setup(connection)).data).value
        output = take(reply(randr.xcb_randr_get_output_primary_reply,
                            randr.xcb_randr_get_output_primary(connection, root)),
                      _PRIMARY_OUTPUT_AT)
        crtc = take(reply(randr.xcb_randr_get_output_info_reply,
                          randr.xcb_randr_get_output_info(connection, output, 0)),
                    _OUTPUT_CRTC_AT)
        gamma = reply(randr.xcb_randr_get_crtc_gamma_reply,
                      randr.xcb_randr_get_crtc_gamma(connection, crtc))
        try:
            return operation(xcb, randr, connection, crtc, gamma)
        finally:
            libc.free(gamma)
    finally:
        xcb.xcb_disconnect(connection)


def _crtc_ramp(randr, gamma):
    size = ctypes.c_uint16.from_address(gamma + _GAMMA_SIZE_AT).value
    if size != RAMP_SIZE:
        raise RuntimeError(f"a CRTC of {size} gamma entries, not {RAMP_SIZE}")
    return tuple(list(read(gamma)[:size]) for read in (
        randr.xcb_randr_get_crtc_gamma_red, randr.xcb_randr_get_crtc_gamma_green,
        randr.xcb_randr_get_crtc_gamma_blue))


def read_crtc_ramp(display):
    """The ramp of the primary output's CRTC (of 256 entries): (red, green, blue)."""
    return _primary_crtc_gamma(display, lambda xcb, randr, connection, crtc, gamma:
                               _crtc_ramp(randr, gamma))


def set_crtc_ramp(display, red, green, blue):
    """Puts a ramp of 256 entries per channel on the primary output's CRTC."""
    def write(xcb, randr, connection, crtc, gamma):
        _crtc_ramp(randr, gamma)
        channels = [(ctypes.c_uint16 * RAMP_SIZE)(*channel) for channel in (red, green, blue)]
        error = xcb.xcb_request_check(connection, randr.xcb_randr_set_crtc_gamma_checked(
            connection, crtc, RAMP_SIZE, *channels))
        if error:
            _xcb()[2].free(error)
            raise RuntimeError(f"the X server on {display} refused the ramp")
    _primary_crtc_gamma(display, write)


def occupy_client_slots(display):
    """Connections to the server until it takes no more, as many clients at
    once would: the sockets, for the caller to close."""
    path = f"/tmp/.X11-unix/X{display.lstrip(':')}"
    taken = []
    try:
        while len(taken) < 4096:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.settimeout(10)
            connection.connect(path)
            # The connection setup of a client without authorisation.
            connection.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
            head = b""
            while len(head) < 8:
                got = connection.recv(8 - len(head))
                if not got:
                    break
                head += got
            if len(head) < 8 or head[0] != 1:
                connection.close()
                return taken
            taken.append(connection)
    except BaseException:
        for connection in taken:
            connection.close()
        raise
    raise AssertionError(f"the server on {display} took 4096 clients")
