"""The simulated machine's C controls as a binding's test meets them: the
call names control.h lists, and the one machine the library and the test
share."""
import os
import re

import zentor_optimizer

CONTROL_H = os.path.join(os.path.dirname(os.path.dirname(os.environ["ZENTOR_OPTIMIZER_HEADER"])),
                         "platform", "sim", "control.h")


def listed_calls():
    with open(CONTROL_H, encoding="utf-8") as file:
        text = file.read()
    block = re.search(r"#define ZENTOR_SIM_CALLS\(X\)(.*?)\n\n", text, flags=re.S)
    assert block, "control.h lists no calls"
    return re.findall(r'X\(\w+, "(\w+)"\)', block.group(1))


def test_control_h_lists_every_call_the_machine_fails(machine):
    listed = listed_calls()
    assert listed == machine.call_names()
    assert all(machine.accepts(call) for call in listed)
    assert not machine.accepts("GetDeviceGammaRampEx")


def test_the_test_and_the_library_share_one_machine_file(machine):
    zentor_optimizer.library()
    with open("/proc/self/maps", encoding="utf-8") as file:
        mapped = {line.split()[-1] for line in file if "libZentorSim" in line}
    assert {os.path.realpath(path) for path in mapped} == {os.path.realpath(machine.path)}
