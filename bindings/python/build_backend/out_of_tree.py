"""The package's build backend: setuptools' own, run on a copy of the
project in a temporary folder. setuptools writes build/ and *.egg-info into
the folder it builds, which would leave them in a source tree (and ship them
with the next archive of it) and fails outright in a read-only one."""
import os
import shutil
import tempfile
from contextlib import contextmanager

from setuptools import build_meta

PROJECT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@contextmanager
def _in_copy():
    with tempfile.TemporaryDirectory(prefix="zentor-optimizer-build-") as temporary:
        copy = os.path.join(temporary, "project")
        shutil.copytree(PROJECT, copy, ignore=shutil.ignore_patterns(
            "build", "dist", "*.egg-info", "__pycache__", "tests"))
        # Permissions come along with the copy; the build writes into it.
        for folder, _, files in os.walk(copy):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        here = os.getcwd()
        os.chdir(copy)
        try:
            yield
        finally:
            os.chdir(here)


def _absolute(folder):
    return os.path.abspath(folder) if folder is not None else None


def get_requires_for_build_wheel(config_settings=None):
    with _in_copy():
        return build_meta.get_requires_for_build_wheel(config_settings)


def get_requires_for_build_sdist(config_settings=None):
    with _in_copy():
        return build_meta.get_requires_for_build_sdist(config_settings)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    metadata_directory = _absolute(metadata_directory)
    with _in_copy():
        return build_meta.prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_directory, metadata_directory = _absolute(wheel_directory), _absolute(metadata_directory)
    with _in_copy():
        return build_meta.build_wheel(wheel_directory, config_settings, metadata_directory)


def build_sdist(sdist_directory, config_settings=None):
    sdist_directory = _absolute(sdist_directory)
    with _in_copy():
        return build_meta.build_sdist(sdist_directory, config_settings)
