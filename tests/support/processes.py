"""Ending a process the tests started, by its id, and waiting until it is
gone: asked first, then made to."""
import signal
import subprocess


def stop(process, timeout=10):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGCONT)  # a paused one can't end
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
