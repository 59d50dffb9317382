"""Wayland compositors the tests start and stop: KDE's KWin on its virtual
backend, and sway on wlroots' headless backend.

Each lives in a temporary folder of its own (its runtime dir, home and
log), is started by its context and stopped by its process id; a client
reaches it through `environment()`.

    with SessionBus(work_dir) as bus, KWin(bus, outputs=2) as kwin:
        environment = kwin.environment()
    with Sway(outputs=2) as sway:
        sway.outputs()   # swaymsg -t get_outputs, as JSON
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from log_tail import log_tail
from processes import entered, pause, stop

# sway refuses to run as root: it runs as this unprivileged user.
SWAY_USER = 65534


def missing_tools():
    """What of the compositors' tools is not installed, as Debian package names."""
    needed = {"kwin_wayland": "kwin-wayland", "sway": "sway", "swaymsg": "sway",
              "wayland-info": "wayland-utils", "setpriv": "util-linux",
              "dbus-daemon": "dbus-daemon"}
    return sorted({package for tool, package in needed.items() if shutil.which(tool) is None})


class _Compositor:
    socket_name = "wayland-zentor"

    def __init__(self, outputs=1, width=1920, height=1080):
        self.outputs_count = outputs
        self.width = width
        self.height = height
        self.folder = None
        self.process = None
        self.log = None

    def _folders(self):
        # sway's user must reach the folder: one in /tmp, every parent open.
        self.folder = tempfile.mkdtemp(prefix="zentor-wayland-")
        os.chmod(self.folder, 0o755)
        for name in ("run", "home"):
            os.mkdir(os.path.join(self.folder, name), 0o700)
        self.log = os.path.join(self.folder, "compositor.log")

    def __enter__(self):
        return entered(self, self._start)

    @property
    def runtime_dir(self):
        return os.path.join(self.folder, "run")

    def environment(self, base=None):
        """`base` (the process's environment by default) as a client of this compositor."""
        environment = dict(os.environ if base is None else base)
        environment["XDG_RUNTIME_DIR"] = self.runtime_dir
        environment["WAYLAND_DISPLAY"] = self.socket_name
        environment.pop("WAYLAND_SOCKET", None)
        environment.pop("DISPLAY", None)
        return environment

    def _socket_found(self):
        return os.path.exists(os.path.join(self.runtime_dir, self.socket_name))

    def _launch(self, command, environment):
        """Starts the compositor, its output in its log, and waits until it answers."""
        with open(self.log, "w", encoding="utf-8") as out:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, env=environment)
        self._wait_for_socket()

    def _wait_for_socket(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"the compositor ended with exit status "
                                   f"{self.process.returncode}; the end of its log:\n"
                                   f"{log_tail(self.log, 30)}")
            if self._socket_found() and self._answers():
                return
            time.sleep(0.1)
        raise RuntimeError(f"the compositor did not answer within {timeout} s; "
                           f"the end of its log:\n{log_tail(self.log, 30)}")

    def _answers(self):
        done = subprocess.run(["wayland-info"], env=self.environment(), capture_output=True,
                              text=True, timeout=10)
        return done.returncode == 0 and self.expected_interface in done.stdout

    def wayland_info(self):
        """What wayland-info prints of the compositor."""
        done = subprocess.run(["wayland-info"], env=self.environment(), capture_output=True,
                              text=True, timeout=10, check=True)
        return done.stdout

    def kill(self):
        """Gone at once, as a crash leaves its clients."""
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def pause(self):
        pause(self.process)

    def resume(self):
        self.process.send_signal(signal.SIGCONT)

    def __exit__(self, *exc):
        stop(self.process)
        self.process = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


class KWin(_Compositor):
    """kwin_wayland --virtual with `outputs` outputs (Virtual-0, ...) on the bus.
    Debian's binary carries a file capability that a machine whose bounding
    set lacks it can't exec: a copy, which has none, is run."""

    expected_interface = "kde_output_management_v2"

    def __init__(self, bus, outputs=1, width=1920, height=1080):
        super().__init__(outputs, width, height)
        self.bus = bus

    def _start(self):
        self._folders()
        binary = os.path.join(self.folder, "kwin_wayland")
        shutil.copyfile(shutil.which("kwin_wayland"), binary)
        os.chmod(binary, 0o755)
        environment = self.bus.environment()
        environment["XDG_RUNTIME_DIR"] = self.runtime_dir
        environment["HOME"] = os.path.join(self.folder, "home")
        for name in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY"):
            environment.pop(name, None)
        self._launch([binary, "--virtual", "--width", str(self.width), "--height",
                      str(self.height), "--output-count", str(self.outputs_count),
                      "--socket", self.socket_name, "--no-lockscreen",
                      "--no-global-shortcuts", "--no-kactivities"], environment)


class Sway(_Compositor):
    """sway on wlroots' headless backend (HEADLESS-1, ...), each output
    `width`x`height`, laid out left to right, run as an unprivileged user."""

    expected_interface = "zwlr_output_manager_v1"

    def _start(self):
        self._folders()
        for name in ("run", "home"):
            os.chown(os.path.join(self.folder, name), SWAY_USER, SWAY_USER)
        config = os.path.join(self.folder, "sway.conf")
        with open(config, "w", encoding="utf-8") as out:
            out.write("xwayland disable\n")
            for n in range(self.outputs_count):
                out.write(f"output HEADLESS-{n + 1} mode {self.width}x{self.height} "
                          f"position {n * self.width} 0 scale 1\n")
        os.chmod(config, 0o644)
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                       "HOME": os.path.join(self.folder, "home"),
                       "XDG_RUNTIME_DIR": self.runtime_dir,
                       "WLR_BACKENDS": "headless",
                       "WLR_HEADLESS_OUTPUTS": str(self.outputs_count),
                       "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self._launch(["setpriv", f"--reuid={SWAY_USER}", f"--regid={SWAY_USER}",
                      "--clear-groups", "sway", "-c", config], environment)

    def _socket_found(self):
        # sway names its socket itself, the first free wayland-N.
        for name in sorted(os.listdir(self.runtime_dir)):
            if name.startswith("wayland-") and not name.endswith(".lock"):
                self.socket_name = name
                return True
        return False

    def _socket(self):
        for name in os.listdir(self.runtime_dir):
            if name.startswith("sway-ipc."):
                return os.path.join(self.runtime_dir, name)
        raise RuntimeError("sway has no IPC socket")

    def swaymsg(self, *arguments):
        done = subprocess.run(["swaymsg", "-s", self._socket(), *arguments],
                              capture_output=True, text=True, timeout=10, check=True)
        return done.stdout

    def outputs(self):
        """sway's outputs as its IPC reports them: name, scale, rect."""
        return json.loads(self.swaymsg("-r", "-t", "get_outputs"))
