"""A private Wayland session with Xwayland, for tests of what an X client
sees there: mutter, headless, with one virtual monitor, on a session bus of
its own, its runtime and configuration folders in a temporary folder. mutter
starts Xwayland on a free display number; `display` and `xauthority` are what
an X client needs to reach it.

    with XwaylandSession(work_dir) as session:
        environment.update(DISPLAY=session.display, XAUTHORITY=session.xauthority)
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

PROGRAMS = ("mutter", "Xwayland", "dbus-daemon")


def xwayland_available():
    return all(shutil.which(program) for program in PROGRAMS)


def _stop(process):
    if process is None:
        return
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process.stdout is not None:
        process.stdout.close()


class XwaylandSession:
    def __init__(self, work_dir, timeout=30):
        self.work_dir = work_dir
        self.timeout = timeout
        self.display = None
        self.xauthority = None
        self.folder = None
        self.bus = None
        self.mutter = None

    def __enter__(self):
        if not xwayland_available():
            raise RuntimeError("mutter, Xwayland or dbus-daemon is not installed (mutter, "
                               "xwayland, dbus-daemon; scripts/install-deps.sh installs them)")
        self.folder = tempfile.mkdtemp(prefix="zentor-xwayland-", dir=self.work_dir)
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        _stop(self.mutter)
        self.mutter = None
        _stop(self.bus)
        self.bus = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def _start(self):
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        environment.update(XDG_RUNTIME_DIR=runtime, HOME=self.folder,
                           XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                           GSETTINGS_BACKEND="keyfile")
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=environment, text=True)
        environment["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        log_path = os.path.join(self.folder, "mutter.log")
        with open(log_path, "wb") as log:
            self.mutter = subprocess.Popen(
                ["mutter", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                 "--wayland-display", "zentor-wayland"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=environment)
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline and self.mutter.poll() is None:
            with open(log_path, encoding="utf-8", errors="replace") as log:
                found = re.search(r"Using public X11 display (:\d+)", log.read())
            authorities = glob.glob(os.path.join(runtime, ".mutter-Xwaylandauth.*"))
            if found and authorities:
                self.display, self.xauthority = found.group(1), authorities[0]
                if self._answers():
                    return
            time.sleep(0.1)
        with open(log_path, encoding="utf-8", errors="replace") as log:
            raise RuntimeError(f"mutter started no Xwayland within {self.timeout} s; its "
                               f"log:\n{log.read()[-2000:]}")

    def _answers(self):
        # Xwayland is started by mutter when the first client connects.
        probe = subprocess.run(["xrandr"], env=dict(os.environ, DISPLAY=self.display,
                                                    XAUTHORITY=self.xauthority),
                               capture_output=True, timeout=self.timeout)
        return probe.returncode == 0
