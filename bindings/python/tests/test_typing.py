"""The type hints: the package's own are consistent, and a host's code
written from the README type-checks against the installed package (which
needs its py.typed)."""
import inspect
import os
import subprocess
import sys

import pytest

import zentor_optimizer
from readme_examples import examples

SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")


def mypy(*arguments, folder, passes=True):
    # Run in a folder of its own: only the installed package is found there.
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", "cache"]
                          + list(arguments), cwd=folder, capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode == 0) == passes, done.stdout + done.stderr
    return done.stdout


def test_the_package_type_checks(tmp_path):
    mypy(os.path.join(SOURCE, "zentor_optimizer"), folder=tmp_path)


def test_the_readme_examples_type_check_against_the_installed_package(tmp_path):
    names = []
    for number, example in enumerate(examples()):
        names.append(f"example_{number}.py")
        (tmp_path / names[-1]).write_text(example, encoding="utf-8")
    mypy(*names, folder=tmp_path)


def test_the_exports_protocol_has_each_export_with_its_arguments():
    typed = {name: len(inspect.signature(member).parameters) - 1  # less self
             for name, member in vars(zentor_optimizer.Exports).items()
             if inspect.isfunction(member) and not name.startswith("_")}
    assert typed == {name: len(arguments)
                     for name, (_, arguments) in zentor_optimizer.EXPORTS.items()}


LOW_LEVEL = """
import ctypes
import zentor_optimizer
library = zentor_optimizer.library()
count: int = library.ZentorNV_GPUCount()
edges = [ctypes.c_int16() for _ in range(5)]
captured: bool = library.rectMainDisplay(*[ctypes.byref(edge) for edge in edges])
"""


@pytest.mark.parametrize("misuse, complaint", [
    ("library.setMainScreenScaling('150')", "incompatible type"),
    ("name: str = library.ZentorNV_GPUxFullNameByChar(0)", "Incompatible types in assignment"),
    ("library.grabMainScreen(1)", "Too many arguments"),
    ("library.ZentorNV_Shutdown()", "has no attribute"),
])
def test_the_low_level_exports_are_typed(tmp_path, misuse, complaint):
    (tmp_path / "right.py").write_text(LOW_LEVEL, encoding="utf-8")
    mypy("right.py", folder=tmp_path)
    (tmp_path / "wrong.py").write_text(LOW_LEVEL + misuse + "\n", encoding="utf-8")
    assert complaint in mypy("wrong.py", folder=tmp_path, passes=False)
