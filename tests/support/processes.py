"""The processes the tests start: begun by a context that leaves nothing
behind when its start fails, ended by their id."""
import signal
import subprocess
import time


def entered(context, start, undo=None):
    """Runs start() for `context`'s __enter__ and returns the context; a
    start that fails is undone (undo, else the context's __exit__) before
    its error goes on."""
    try:
        start()
    except BaseException:
        (undo or context.__exit__)()
        raise
    return context


def stop(process, timeout=10):
    """Ends a process we started, by its id, and waits until it is gone:
    asked first, then made to."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGCONT)  # a paused one can't end
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def pause(process, timeout=10):
    """Stops a process we started (SIGSTOP) and returns once the kernel has
    stopped it: the signal is delivered on its own time, and a process that
    is running on another core may still answer a request meanwhile."""
    process.send_signal(signal.SIGSTOP)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(f"/proc/{process.pid}/stat", encoding="ascii") as stat:
            # The state follows the command's parenthesised name.
            if stat.read().rsplit(")", 1)[1].split()[0] in ("T", "t"):
                return
        time.sleep(0.001)
    raise RuntimeError(f"process {process.pid} did not stop")
