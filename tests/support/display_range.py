"""The X display numbers the tests' servers and proxies may take.

ZENTOR_TEST_DISPLAYS=FIRST-LAST confines them all to one range, so that
builds sharing a machine keep apart: the X servers take the first free
number from FIRST up, the proxies from LAST down. Without it the servers
take :10 to :99 and the proxies :100 to :199. support/display_range.h reads
it the same way for the C++ tests.
"""
import os
import re

VARIABLE = "ZENTOR_TEST_DISPLAYS"
SERVERS = (10, 99)
PROXIES = (100, 199)


def confined():
    """(FIRST, LAST) from the variable, or None when it is not set; a value
    of another form is an error, never a range taken for another."""
    value = os.environ.get(VARIABLE)
    if value is None or value == "":
        return None
    found = re.fullmatch(r"(\d{1,5})-(\d{1,5})", value)
    if not found or int(found.group(1)) > int(found.group(2)) or int(found.group(2)) > 65535:
        raise RuntimeError(f"{VARIABLE}={value!r}: expected FIRST-LAST, two display numbers "
                           "with FIRST no greater than LAST")
    return int(found.group(1)), int(found.group(2))


def server_numbers():
    """The numbers an X server of the tests may take, in the order to try them."""
    first, last = confined() or SERVERS
    return range(first, last + 1)
