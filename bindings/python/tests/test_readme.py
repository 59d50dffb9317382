"""The README's examples, each run as a host program would run it: a
fresh interpreter with nothing but the installed package."""
import os
import subprocess
import sys

import pytest

from readme_examples import examples

# A line each example prints over the default machine, found by a call the
# example makes.
EXPECTED = {
    "zo.gpus()": "GPU 0: NVIDIA GeForce RTX 4060 Laptop GPU, 3072 cores",
    "gamma.preview(": "previewing on the 2560 x 1600 monitor",
    "gamma.capture()": "red entries 0, 128, 255: 0 ",
    "scaling.grab()": "now 150 %",
    "library_lines(": "150 % taken",
}


def _call(example):
    return next((call for call in EXPECTED if call in example), "an unknown example")


@pytest.mark.parametrize("example", examples(), ids=_call)
def test_the_readme_example_runs(example):
    calls = [call for call in EXPECTED if call in example]
    assert len(calls) == 1, f"which example is this?\n{example}"
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    done = subprocess.run([sys.executable, "-c", example], input="\n\n", env=environment,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert EXPECTED[calls[0]] in done.stdout


# A host's examples meet the machines the README describes too.
@pytest.mark.parametrize("example, fault, expected", [
    ("gamma.preview(", "GetDeviceGammaRamp",
     "no gamma control: the primary monitor's gamma ramp could not be read"),
    ("gamma.capture()", "GetDeviceGammaRamp", "the primary monitor's gamma ramp can't be read"),
    ("gamma.capture()", "GetMonitorInfoW", "the primary monitor could not be captured"),
    ("zo.gpus()", "NvAPI_Initialize", "the NVIDIA driver interface is not available: "
                                      "the NVIDIA driver reported an error (status -1)"),
])
def test_the_readme_example_handles_what_the_machine_refuses(fresh, example, fault, expected):
    code = next(code for code in examples() if example in code)
    seen = fresh(f"""
        import contextlib, io
        machine.fail({fault!r})
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec({code!r}, {{}})
        # Nothing was offered to the display.
        result = [printed.getvalue(), sorted(set(sum(gamma.current_ramp(), ())))]
    """)
    assert seen == [expected + "\n", [0]]
