"""The type hints: the package's own are consistent, and a host's code
written from the README type-checks against the installed package (which
needs its py.typed)."""
import os
import subprocess
import sys

from readme_examples import examples

SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")


def mypy(*arguments, folder):
    # Run in a folder of its own: only the installed package is found there.
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", "cache"]
                          + list(arguments), cwd=folder, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_package_type_checks(tmp_path):
    mypy(os.path.join(SOURCE, "zentor_optimizer"), folder=tmp_path)


def test_the_readme_examples_type_check_against_the_installed_package(tmp_path):
    names = []
    for number, example in enumerate(examples()):
        names.append(f"example_{number}.py")
        (tmp_path / names[-1]).write_text(example, encoding="utf-8")
    mypy(*names, folder=tmp_path)
