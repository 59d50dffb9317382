"""Where the package finds the library: the full path in
ZENTOR_OPTIMIZER_LIBRARY, else beside the package, else the platform's own
search."""
import os
import shutil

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


def test_the_variable_names_the_library(fresh):
    assert fresh(LOADED) == [LIBRARY, 125]


def test_a_library_the_variable_names_must_load(fresh, tmp_path):
    # Not found there: nothing else is tried, though the platform would find it.
    missing = str(tmp_path / "none" / os.path.basename(LIBRARY))
    error, message = fresh(LOADED, env={"ZENTOR_OPTIMIZER_LIBRARY": missing,
                                        "LD_LIBRARY_PATH": os.path.dirname(LIBRARY)})
    assert error == "LibraryError" and missing in message


def test_a_library_without_the_exports_is_refused(fresh):
    foreign = os.environ["ZENTOR_SIMULATED_MACHINE"]
    error, message = fresh(LOADED, env={"ZENTOR_OPTIMIZER_LIBRARY": foreign})
    assert error == "LibraryError"
    assert "not the ZentorOptimizer library" in message and "ZentorNV_Initialize" in message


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
FOUND_NOWHERE = """
zentor_optimizer._library.LIBRARY_FILE = "libZentorOptimizerFoundNowhere.so.1"
""" + LOADED


def test_a_library_found_nowhere_says_where_it_was_looked_for(fresh):
    error, message = fresh(FOUND_NOWHERE, env={"ZENTOR_OPTIMIZER_LIBRARY": None,
                                               "LD_LIBRARY_PATH": None})
    assert error == "LibraryError"
    assert "ZENTOR_OPTIMIZER_LIBRARY" in message and PACKAGE in message
    assert "libZentorOptimizerFoundNowhere.so.1 not found" in message
