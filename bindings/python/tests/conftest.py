"""What every test shares: the simulated machine, reset before each test,
and a fresh interpreter for what needs the library's zero state.

The library stays loaded for the whole run (ctypes never unloads it), so a
test here may meet module state left by an earlier one: a GPU count once
found is kept, a capture or a grab stays. Tests that need the state of a
library loaded afresh run through `fresh`.

Set by run_in_venv.py: ZENTOR_OPTIMIZER_LIBRARY (the library),
ZENTOR_SIMULATED_MACHINE (the machine it links), ZENTOR_OPTIMIZER_HEADER.
"""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from simulated_machine import Machine

TESTS = os.path.dirname(os.path.abspath(__file__))

# What a fresh interpreter runs before a test's code: that code leaves its
# findings, anything JSON holds, in `result`.
_PRELUDE = """\
import json, os, sys
import zentor_optimizer
from zentor_optimizer import gamma, scaling
from simulated_machine import Machine
machine = Machine(os.environ["ZENTOR_SIMULATED_MACHINE"])
result = None

# The words of the `error` call() raises; None when it raises nothing.
def refusal(call, error):
    try:
        call()
    except error as raised:
        return str(raised)
    return None
"""
_EPILOGUE = """
with open(sys.argv[1], "w") as file:
    json.dump(result, file)
"""


def _environment(name):
    value = os.environ.get(name)
    if not value:
        pytest.exit(f"{name} is not set: run the suite through run_in_venv.py", returncode=2)
    return value


@pytest.fixture(scope="session")
def machine():
    return Machine(_environment("ZENTOR_SIMULATED_MACHINE"))


@pytest.fixture(autouse=True)
def default_machine(machine):
    machine.reset()


@pytest.fixture
def fresh(tmp_path):
    """Runs code in a new interpreter, where the library is loaded afresh,
    over the default machine; returns what the code put in `result`. The
    code has `machine`, and `refusal(call, error)` for what a call refuses.
    `env` changes the environment: a value of None removes the variable."""
    def run(code, env=None):
        script = tmp_path / "fresh.py"
        found = tmp_path / "result.json"
        script.write_text(_PRELUDE + textwrap.dedent(code) + _EPILOGUE, encoding="utf-8")
        environment = dict(os.environ, PYTHONPATH=TESTS)
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        done = subprocess.run([sys.executable, str(script), str(found)], env=environment,
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, f"fresh interpreter failed:\n{done.stdout}{done.stderr}"
        return json.loads(found.read_text(encoding="utf-8"))
    return run
