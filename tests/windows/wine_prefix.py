"""A private Wine prefix for running the Windows build's programs.

The prefix lives in a temporary folder (Wine's server socket too, through
TMPDIR), needs no display, keeps one wineserver warm while it is open, and
stops that server and removes everything when it closes. Given an X display
(":N"), every Wine process of the prefix runs on it: a Wine server's desktop
keeps the display of its first process, so it is set from the start.
"""
import os
import select
import shutil
import subprocess
import tempfile
import time

WINE_CANDIDATES = ["/usr/lib/wine/wine64", "wine64", "wine"]
SKIP = 77  # CTest's skip code for these tests


def skip(reason):
    """The exit code of a test that can't run here: a skip, but a failure
    under CI (CI set), where every tool the suite needs is installed."""
    ci = bool(os.environ.get("CI"))
    print(("FAIL: " if ci else "SKIP: ") + reason)
    return 1 if ci else SKIP


def find_wine():
    for candidate in WINE_CANDIDATES:
        path = shutil.which(candidate)
        if path:
            return path
    return None


def windows_path(path):
    """The Z: drive path Wine maps a Linux path to."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def _run_into_pipe(command, env, err, timeout, cwd):
    """Runs `command` with stdout a pipe; returns (exit code, the bytes it wrote).

    A background process of Wine's may hold the pipe's write end after the
    program ends, so the pipe is read while it runs and drained once it has
    ended, without waiting for its end.
    """
    read_end, write_end = os.pipe()
    try:
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=write_end,
                                   stderr=err, cwd=cwd)
    finally:
        os.close(write_end)
    piped = bytearray()
    deadline = time.monotonic() + timeout
    try:
        os.set_blocking(read_end, False)
        while True:
            ended = process.poll() is not None
            select.select([read_end], [], [], 0.05)
            try:
                while chunk := os.read(read_end, 65536):
                    piped += chunk
                # Every writer has closed it: nothing more can come.
                process.wait(max(0.0, deadline - time.monotonic()))
                ended = True
            except BlockingIOError:
                pass
            if ended:
                return process.returncode, bytes(piped)
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(command, timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise
    finally:
        os.close(read_end)


class WinePrefix:
    def __init__(self, display=None):
        self.wine = find_wine()
        if self.wine is None:
            raise FileNotFoundError("Wine is not installed")
        server = os.path.join(os.path.dirname(os.path.realpath(self.wine)), "wineserver")
        self.wineserver = server if os.path.exists(server) else shutil.which("wineserver")
        # In the system's temporary folder, never below the build folder: the
        # cases' paths inside the prefix must stay within Windows' 260
        # characters whatever the checkout's depth.
        self.root = tempfile.mkdtemp(prefix="zentor-wine-")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.root,
            "TMPDIR": self.root,
            "WINEPREFIX": os.path.join(self.root, "prefix"),
            "WINEDEBUG": "-all",
            "WINEARCH": "win64",
            # No Mono or Gecko installer prompts for a prefix that needs neither.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        }
        if display is not None:
            self.env["DISPLAY"] = display
        self.server = None

    @property
    def system32(self):
        return os.path.join(self.env["WINEPREFIX"], "drive_c", "windows", "system32")

    def __enter__(self):
        self._wine(["wineboot", "-i"], timeout=120)
        # A persistent server for the run: each case then starts quickly.
        self.server = subprocess.Popen([self.wineserver, "-f", "-p"], env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        try:
            subprocess.run([self.wineserver, "-k"], env=self.env, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.server is not None:
                try:
                    self.server.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self.server.kill()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)

    def _wine(self, args, timeout, cwd=None, pipe=False):
        # Output goes to files: Wine's own background processes inherit the
        # handles and would hold a pipe open after the program ends.
        with tempfile.TemporaryFile(dir=self.root) as out, \
                tempfile.TemporaryFile(dir=self.root) as err:
            command = ["setarch", "-R", self.wine] + args
            if pipe:
                code, piped = _run_into_pipe(command, self.env, err, timeout, cwd)
            else:
                code = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=err, timeout=timeout,
                                      cwd=cwd).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, code, piped if pipe else out.read(),
                                               err.read())

    def run(self, program, args=(), timeout=60, attempts=3, cwd=None, pipe=False):
        """Runs a Windows program; returns (exit code, stdout bytes, stderr bytes).

        Its stdout is a file, or a pipe with `pipe`. A program that ended
        before it printed anything with Wine's start-up failure (the shared
        user data could not be mapped, seen on loaded machines) is started
        again.
        """
        for attempt in range(attempts):
            done = self._wine([program] + list(args), timeout, cwd, pipe)
            startup_failure = (not done.stdout and b"c0000018" in done.stderr.lower())
            if not startup_failure or attempt == attempts - 1:
                return done.returncode, done.stdout, done.stderr
            time.sleep(0.5)
        raise AssertionError("unreachable")
