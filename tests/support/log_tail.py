"""The end of a server's log, for the message that says it did not start."""


def log_tail(path, lines):
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            return "".join(text.readlines()[-lines:])
    except OSError:
        return "(nothing written)\n"
