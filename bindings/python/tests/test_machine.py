"""The simulated machine's C controls as a binding's test meets them: the
call names of the platform's list, and the one machine the library and the test
share."""
import os
import re

import zentor_optimizer

CALLS_H = os.path.join(os.path.dirname(os.path.dirname(os.environ["ZENTOR_OPTIMIZER_HEADER"])),
                       "platform", "calls.h")


def listed_calls():
    with open(CALLS_H, encoding="utf-8") as file:
        text = file.read()
    block = re.search(r"#define ZENTOR_PLATFORM_CALLS\(CALL, GIVEN\)(.*?)\n\n", text, flags=re.S)
    assert block, "calls.h lists no calls"
    return re.findall(r'\bCALL\(\w+, "(\w+)"', block.group(1))


def test_the_list_names_every_call_the_machine_fails(machine):
    listed = listed_calls()
    assert listed == machine.call_names()
    assert all(machine.accepts(call) for call in listed)
    assert not machine.accepts("GetDeviceGammaRampEx")


def test_the_test_and_the_library_share_one_machine_file(machine):
    zentor_optimizer.library()
    with open("/proc/self/maps", encoding="utf-8") as file:
        mapped = {line.split()[-1] for line in file if "libZentorSim" in line}
    assert {os.path.realpath(path) for path in mapped} == {os.path.realpath(machine.path)}
