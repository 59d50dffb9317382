"""A private Wayland session with Xwayland, for tests of what an X client
sees there: mutter, headless, with one virtual monitor, on a session bus of
its own (session_bus.py, whose folder holds mutter's runtime, configuration
and log). mutter starts Xwayland on a free display number; `display` and
`xauthority` are what an X client needs to reach it.

    with XwaylandSession(work_dir) as session:
        environment.update(DISPLAY=session.display, XAUTHORITY=session.xauthority)
"""
import glob
import os
import re
import shutil
import subprocess
import time

from processes import entered, stop
from session_bus import SessionBus


def xwayland_available():
    return all(shutil.which(program) for program in ("mutter", "Xwayland", "dbus-daemon"))


class XwaylandSession:
    # Until mutter runs.
    mutter = display = xauthority = None

    def __init__(self, work_dir, timeout=30):
        self.timeout = timeout
        self.bus = SessionBus(work_dir)

    def __enter__(self):
        if not xwayland_available():
            raise RuntimeError("mutter, Xwayland or dbus-daemon is not installed (mutter, "
                               "xwayland, dbus-daemon; scripts/install-deps.sh installs them)")
        self.bus.__enter__()
        return entered(self, self._start)

    def __exit__(self, *exc):
        stop(self.mutter)
        self.mutter = None
        self.bus.__exit__()

    def _start(self):
        environment = self.bus.environment()
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
            environment.pop(name, None)
        log_path = os.path.join(self.bus.folder, "mutter.log")
        with open(log_path, "wb") as log:
            self.mutter = subprocess.Popen(
                ["mutter", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                 "--wayland-display", "zentor-wayland"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=environment)
        authorities = os.path.join(environment["XDG_RUNTIME_DIR"], ".mutter-Xwaylandauth.*")
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline and self.mutter.poll() is None:
            with open(log_path, encoding="utf-8", errors="replace") as log:
                found = re.search(r"Using public X11 display (:\d+)", log.read())
            authority = glob.glob(authorities)
            if found and authority:
                self.display, self.xauthority = found.group(1), authority[0]
                if self._answers():
                    return
            time.sleep(0.1)
        with open(log_path, encoding="utf-8", errors="replace") as log:
            raise RuntimeError(f"mutter started no Xwayland within {self.timeout} s; its "
                               f"log:\n{log.read()[-2000:]}")

    def _answers(self):
        # mutter starts Xwayland when the first client connects.
        probe = subprocess.run(["xrandr"], env=dict(os.environ, DISPLAY=self.display,
                                                    XAUTHORITY=self.xauthority),
                               capture_output=True, timeout=self.timeout)
        return probe.returncode == 0
