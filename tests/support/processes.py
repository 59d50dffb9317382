"""The processes the tests start: begun by a context that leaves nothing
behind when its start fails, ended by their id."""
import signal
import subprocess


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
