"""A private D-Bus session bus, and the display-configuration services the
tests put on it: python3-dbusmock with the tests' template, or Debian's
mutter itself.

Each lives in a temporary folder of its own (XDG_CONFIG_HOME, HOME, logs)
with its sockets (the bus's, XDG_RUNTIME_DIR's) in a short private folder of
the system's temporary folder, since a socket's path is refused past 107
bytes, however deep the build folder lies; each is started by its context
and stopped by its process id, so nothing reaches the machine's own
configuration or session.

    with SessionBus(work_dir) as bus, DisplayConfigMock(bus, state) as mock:
        environment = bus.environment()
        ...
        mock.calls("ApplyMonitorsConfig")
"""
import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from log_tail import log_tail
from processes import entered, pause, stop

DEBIAN_PYTHON = "/usr/bin/python3"  # the one python3-dbusmock is installed for
SERVICE = "org.gnome.Mutter.DisplayConfig"
OBJECT = "/org/gnome/Mutter/DisplayConfig"
MOCK_TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "linux",
                             "display_config_mock.py")


def missing_tools():
    """What of the services' tools is not installed, as Debian package names."""
    missing = []
    if shutil.which("dbus-daemon") is None:
        missing.append("dbus-daemon")
    if shutil.which("gdbus") is None:
        missing.append("libglib2.0-bin")
    if shutil.which("mutter") is None:
        missing.append("mutter")
    if shutil.which("gnome-shell") is None:
        missing.append("gnome-shell")
    try:
        subprocess.run([DEBIAN_PYTHON, "-c", "import dbusmock"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        missing.append("python3-dbusmock")
    return missing


def run_desktop_tests(arguments, missing=None):
    """Runs the calling script's tests (unittest `arguments`) when the
    programs they need are installed; its exit status. `missing` is what of
    them is not installed, by default of the desktop's programs and the
    dummy X server. A missing one fails: these tests never skip."""
    if missing is None:
        from xorg_display import xorg_available
        missing = missing_tools()
        if not xorg_available():
            missing.append("xserver-xorg-video-dummy")
    if missing:
        print(f"not installed: {', '.join(missing)} (scripts/install-deps.sh installs them)",
              file=sys.stderr)
        return 1
    program = unittest.main(argv=[sys.argv[0]] + arguments, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


class SessionBus:
    """dbus-daemon on a socket in its own folder; `address` is its address."""

    # Until the daemon runs.
    folder = sockets = daemon = address = None

    def __init__(self, work_dir):
        self.work_dir = work_dir

    def __enter__(self):
        return entered(self, self._start)

    def _start(self):
        self.folder = tempfile.mkdtemp(prefix="zentor-bus-", dir=self.work_dir)
        self.sockets = tempfile.mkdtemp(prefix="zentor-")
        for name in ("config", "home"):
            os.mkdir(os.path.join(self.folder, name), 0o700)
        os.mkdir(os.path.join(self.sockets, "runtime"), 0o700)
        self._start_daemon()

    def _start_daemon(self):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
             f"--address=unix:path={self.socket}", "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=self._own_environment(), text=True)
        # A new daemon on the same socket names itself anew (its guid).
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError(f"dbus-daemon gave no address (exit status "
                               f"{self.daemon.wait()})")

    def _stop_daemon(self):
        if self.daemon is not None:
            stop(self.daemon)
            self.daemon.stdout.close()
            self.daemon = None

    def restart(self):
        """The daemon ended and started again on the same socket, as after a
        crash: every connection to the old one is closed."""
        self._stop_daemon()
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.socket)
        self._start_daemon()

    @property
    def socket(self):
        return os.path.join(self.sockets, "bus")

    def __exit__(self, *exc):
        self._stop_daemon()
        for folder in (self.folder, self.sockets):
            if folder is not None:
                shutil.rmtree(folder, ignore_errors=True)
        self.folder = self.sockets = None

    def _own_environment(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": os.path.join(self.folder, "home"),
                "XDG_CONFIG_HOME": os.path.join(self.folder, "config"),
                "XDG_RUNTIME_DIR": os.path.join(self.sockets, "runtime")}

    def environment(self, base=None):
        """`base` (the process's environment by default) with this bus as the session bus."""
        environment = dict(os.environ if base is None else base)
        environment.update(self._own_environment())
        environment["DBUS_SESSION_BUS_ADDRESS"] = self.address
        environment["GSETTINGS_BACKEND"] = "keyfile"
        return environment

    @property
    def config_folder(self):
        return os.path.join(self.folder, "config")

    def gdbus(self, method, *arguments, timeout=10):
        """Calls a DisplayConfig method with gdbus; its output, a GVariant text."""
        done = subprocess.run(
            ["gdbus", "call", "--session", "--dest", SERVICE, "--object-path", OBJECT,
             "--method", method, *arguments],
            env=self.environment(), capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(f"gdbus {method}: {done.stderr.strip()}")
        return done.stdout

    def call_bus(self, method, *arguments):
        """Calls a method of the bus itself with gdbus; its output."""
        done = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", f"org.freedesktop.DBus.{method}", *arguments],
            env=self.environment(), capture_output=True, text=True, timeout=10)
        if done.returncode != 0:
            raise RuntimeError(f"gdbus {method}: {done.stderr.strip()}")
        return done.stdout

    def call_service(self, method, arguments, interface):
        """Calls a method of the service's object with python-dbus, in a
        process of its own (the Debian python that has it); its reply as
        JSON values."""
        script = (
            "import dbus, json, sys\n"
            f"bus = dbus.bus.BusConnection({self.address!r})\n"
            f"proxy = bus.get_object({SERVICE!r}, {OBJECT!r})\n"
            f"reply = getattr(proxy, {method!r})(*{arguments!r}, dbus_interface={interface!r})\n"
            "json.dump(reply, sys.stdout)\n")
        done = subprocess.run([DEBIAN_PYTHON, "-c", script], capture_output=True, text=True,
                              timeout=10)
        if done.returncode != 0:
            raise RuntimeError(f"{method}: {done.stderr.strip()}")
        return json.loads(done.stdout)

    def current_state(self):
        """GetCurrentState: the serial, the monitors and logical monitors and
        the properties."""
        serial, monitors, logical, properties = self.call_service("GetCurrentState", (), SERVICE)
        return {"serial": serial, "monitors": monitors, "properties": properties,
                "logical": [{"x": l[0], "y": l[1], "scale": l[2], "transform": l[3],
                             "primary": bool(l[4]), "monitors": [m[0] for m in l[5]]}
                            for l in logical]}

    def wait_for_service(self, process, log, timeout=30):
        """Until the service answers; the probe reads a property, not the state."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError(f"the service ended with exit status {process.returncode}; "
                                   f"the end of its log:\n{log_tail(log, 30)}")
            try:
                self.gdbus("org.freedesktop.DBus.Properties.Get", SERVICE, "PowerSaveMode",
                           timeout=5)
                return
            except (RuntimeError, subprocess.TimeoutExpired):
                time.sleep(0.1)
        raise RuntimeError(f"the service did not answer within {timeout} s; "
                           f"the end of its log:\n{log_tail(log, 30)}")


class _Service:
    """A display-configuration service started on the bus, its output in a
    log in the bus's folder; stopped by its process id."""

    def __init__(self, bus):
        self.bus = bus
        self.process = None

    def _start(self, command, environment, log_name):
        """Starts the service and waits until it answers and is ready; a
        service that doesn't is stopped again."""
        log = self.log = os.path.join(self.bus.folder, log_name)
        with open(log, "w", encoding="utf-8") as out:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, env=environment)

        def answering():
            self.bus.wait_for_service(self.process, log)
            self._ready()
        return entered(self, answering)

    def _ready(self):
        pass

    def __exit__(self, *exc):
        stop(self.process)
        self.process = None


class DisplayConfigMock(_Service):
    """The tests' template under python3-dbusmock, serving `state` (a dict)."""

    def __init__(self, bus, state):
        super().__init__(bus)
        self.state = state

    def __enter__(self):
        return self._start([DEBIAN_PYTHON, "-m", "dbusmock", "--template", MOCK_TEMPLATE,
                            "-p", json.dumps(self.state)], self.bus.environment(), "mock.log")

    def _ready(self):
        # The probe is not one of the host's calls.
        self.bus.gdbus("org.freedesktop.DBus.Mock.ClearCalls")

    def pause(self):
        """The service stays on the bus and answers nothing until resumed."""
        pause(self.process)

    def resume(self):
        self.process.send_signal(signal.SIGCONT)

    def calls(self, method):
        """The arguments of each call of `method` since the start, as JSON values."""
        calls = self.bus.call_service("GetMethodCalls", (method,), "org.freedesktop.DBus.Mock")
        return [arguments for _, arguments in calls]


class SystemBusStandIn:
    """A second private bus standing in for the system bus, with
    python3-dbusmock's logind template on it: GNOME Shell needs
    org.freedesktop.login1 where /run/systemd/seats exists. `address` goes
    into DBUS_SYSTEM_BUS_ADDRESS."""

    logind = None  # until it runs

    def __init__(self, bus):
        self.bus = SessionBus(bus.folder)

    @property
    def address(self):
        return self.bus.address

    def __enter__(self):
        return entered(self, self._start)

    def _start(self):
        self.bus.__enter__()
        environment = dict(self.bus.environment(), DBUS_SYSTEM_BUS_ADDRESS=self.address)
        log = os.path.join(self.bus.folder, "logind.log")
        with open(log, "w", encoding="utf-8") as out:
            self.logind = subprocess.Popen(
                [DEBIAN_PYTHON, "-m", "dbusmock", "--template", "logind"],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=environment)
        deadline = time.monotonic() + 30
        while subprocess.run(["gdbus", "introspect", "--system", "--dest",
                              "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1"],
                             env=environment, capture_output=True, timeout=10).returncode != 0:
            if self.logind.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the login1 stand-in did not start; the end of its log:\n"
                                   f"{log_tail(log, 30)}")
            time.sleep(0.1)

    def __exit__(self, *exc):
        stop(self.logind)
        self.logind = None
        self.bus.__exit__()


class Mutter(_Service):
    """Debian's mutter on the bus: `--x11` as the X server's window manager,
    or, given `nested_modes` ("1920x1080", ...), `--nested` (its native
    backend in a window) with one dummy monitor per mode and fractional
    scaling on; `headless` with one virtual monitor of that mode instead.
    `program` gnome-shell runs GNOME Shell the same ways, on a login1
    stand-in (`system_bus`, a SystemBusStandIn), and is ready once the shell
    owns its name."""

    def __init__(self, bus, display, nested_modes=None, headless=False, program="mutter",
                 system_bus=None):
        super().__init__(bus)
        self.display = display
        self.nested_modes = nested_modes
        self.headless = headless
        self.program = program
        self.system_bus = system_bus

    def __enter__(self):
        environment = self.bus.environment()
        environment.pop("WAYLAND_DISPLAY", None)
        if self.display is not None:
            environment["DISPLAY"] = self.display
        else:
            environment.pop("DISPLAY", None)
        if self.system_bus is not None:
            environment["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus.address
        if self.nested_modes is None:
            arguments = ["--x11", "--replace", "--sm-disable"]
        elif self.headless:
            arguments = ["--headless", "--wayland", "--no-x11", "--sm-disable",
                         "--virtual-monitor", self.nested_modes[0]]
        else:
            arguments = ["--nested", "--wayland", "--no-x11", "--sm-disable"]
            environment["MUTTER_DEBUG_NUM_DUMMY_MONITORS"] = str(len(self.nested_modes))
            environment["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = ":".join(self.nested_modes)
            settings = os.path.join(self.bus.config_folder, "glib-2.0", "settings")
            os.makedirs(settings, exist_ok=True)
            with open(os.path.join(settings, "keyfile"), "w", encoding="utf-8") as keyfile:
                keyfile.write("[org/gnome/mutter]\n"
                              "experimental-features=['scale-monitor-framebuffer']\n")
        return self._start([self.program, *arguments], environment, f"{self.program}.log")

    def _ready(self):
        if self.program != "gnome-shell":
            return
        # The shell's own part (the one that asks to keep a configuration)
        # comes up after the display configuration.
        deadline = time.monotonic() + 30
        while True:
            try:
                self.bus.call_bus("GetNameOwner", "org.gnome.Shell")
                return
            except RuntimeError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("GNOME Shell did not take its name; the end of its "
                                       f"log:\n{log_tail(self.log, 30)}")
                time.sleep(0.1)

    def running(self):
        return self.process is not None and self.process.poll() is None
