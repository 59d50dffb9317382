"""Where the package finds the library: the full path in
ZENTOR_OPTIMIZER_LIBRARY, else beside the package, else the platform's own
search."""
import errno
import os
import shutil

import pytest

import zentor_optimizer

LIBRARY = os.environ["ZENTOR_OPTIMIZER_LIBRARY"]
PACKAGE = os.path.dirname(zentor_optimizer.__file__)
TESTS = os.path.dirname(os.path.abspath(__file__))

# Which file served the calls, and whether they work.
LOADED = """
try:
    library = zentor_optimizer.library()
    result = [library.path, scaling.grab()]
except zentor_optimizer.LibraryError as error:
    result = ["LibraryError", str(error)]
"""

# The fields of the LibraryError the first call raises.
REFUSED = """
try:
    zentor_optimizer.library()
    result = None
except zentor_optimizer.LibraryError as error:
    result = [error.errno, error.strerror, error.filename, str(error)]
"""


def test_the_variable_names_the_library(fresh):
    assert fresh(LOADED) == [LIBRARY, 125]


def test_a_library_the_variable_names_must_load(fresh, tmp_path):
    # Not found there: nothing else is tried, though the platform would find it.
    missing = str(tmp_path / "none" / os.path.basename(LIBRARY))
    code, words, filename, text = fresh(REFUSED, env={
        "ZENTOR_OPTIMIZER_LIBRARY": missing, "LD_LIBRARY_PATH": os.path.dirname(LIBRARY)})
    assert (code, filename) == (errno.ENOENT, missing)
    assert words.endswith("No such file or directory") and missing not in words
    assert text.count(missing) == 1


def test_a_file_that_is_not_a_library_is_refused(fresh, tmp_path):
    text_file = tmp_path / "libZentorOptimizer.so.1"
    text_file.write_text("not a library\n", encoding="ascii")
    code, words, filename, _ = fresh(REFUSED, env={"ZENTOR_OPTIMIZER_LIBRARY": str(text_file)})
    assert (code, filename) == (errno.ENOEXEC, str(text_file))
    assert words and str(text_file) not in words


def test_a_library_without_the_exports_is_refused(fresh):
    foreign = os.environ["ZENTOR_SIMULATED_MACHINE"]
    code, words, filename, _ = fresh(REFUSED, env={"ZENTOR_OPTIMIZER_LIBRARY": foreign})
    assert (code, filename) == (errno.ENOEXEC, foreign)
    assert words == "not the ZentorOptimizer library: it has no export ZentorNV_Initialize"


# A bare name would go to the platform's search, which finds one here.
@pytest.mark.parametrize("value", ["", zentor_optimizer.LIBRARY_FILE,
                                   os.path.join(".", zentor_optimizer.LIBRARY_FILE)])
def test_the_variable_must_be_a_full_path(fresh, value):
    folder = os.path.dirname(LIBRARY)
    code, words, filename, _ = fresh(REFUSED, env={"ZENTOR_OPTIMIZER_LIBRARY": value,
                                                   "LD_LIBRARY_PATH": folder})
    assert (code, filename) == (errno.EINVAL, value)
    assert words == "ZENTOR_OPTIMIZER_LIBRARY must be the library's full path"


def test_the_library_beside_the_package(fresh, tmp_path):
    copy = tmp_path / "zentor_optimizer"
    shutil.copytree(PACKAGE, copy)
    shutil.copy(LIBRARY, copy / zentor_optimizer.LIBRARY_FILE)
    path, percent = fresh(LOADED, env={"ZENTOR_OPTIMIZER_LIBRARY": None,
                                       "PYTHONPATH": os.pathsep.join([str(tmp_path), TESTS])})
    assert (path, percent) == (str(copy / zentor_optimizer.LIBRARY_FILE), 125)


def test_the_platforms_search(fresh, tmp_path):
    # The simulated library under the product's file name, where the loader looks.
    (tmp_path / zentor_optimizer.LIBRARY_FILE).symlink_to(LIBRARY)
    path, percent = fresh(LOADED, env={"ZENTOR_OPTIMIZER_LIBRARY": None,
                                       "LD_LIBRARY_PATH": str(tmp_path)})
    assert (path, percent) == (zentor_optimizer.LIBRARY_FILE, 125)


# A file name no machine has: one with the project's package installed
# would find the real one, rightly.
FOUND_NOWHERE_REFUSED = """
zentor_optimizer._library.LIBRARY_FILE = "libZentorOptimizerFoundNowhere.so.1"
""" + REFUSED


def test_a_library_found_nowhere_says_where_it_was_looked_for(fresh):
    code, words, filename, _ = fresh(FOUND_NOWHERE_REFUSED, env={
        "ZENTOR_OPTIMIZER_LIBRARY": None, "LD_LIBRARY_PATH": None})
    assert (code, filename) == (errno.ENOENT, "libZentorOptimizerFoundNowhere.so.1")
    assert "ZENTOR_OPTIMIZER_LIBRARY" in words and PACKAGE in words
