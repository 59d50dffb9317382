"""The package's errors as a program meets them away from where they were
raised: each survives pickling, as a process pool sends a worker's error
back, with its type, its fields and its text."""
import concurrent.futures
import errno
import pickle

import pytest

import zentor_optimizer as zo
from zentor_optimizer import gamma

ERRORS = [
    zo.DriverError(-2),
    zo.DriverError(-101),
    zo.GpuCountError("the NVIDIA GPUs can't be enumerated"),
    zo.GpuSelectionError(3, 1, name_unreadable=False),
    zo.GpuSelectionError(0, 2, name_unreadable=True),
    zo.LibraryError(errno.ENOENT, "cannot open shared object file: No such file or directory",
                    "/nowhere/libZentorOptimizer.so.1"),
    zo.ZentorValueError("red: must be a positive finite number, not 0"),
    zo.ZentorTypeError("percent: must be an integer, not bool"),
    zo.ZentorIndexError("ramp index 256 is not from 0 to 255"),
    zo.GammaNotCapturedError("the primary monitor could not be captured"),
    zo.GammaPreviewActiveError("a gamma preview is showing already"),
    gamma.GammaPreviewEndedError("the gamma preview has ended"),
]

FIELDS = ("status", "index", "count", "name_unreadable", "errno", "strerror", "filename")


def described(error):
    return (type(error), str(error), error.args,
            {name: getattr(error, name) for name in FIELDS if hasattr(error, name)})


def raise_in_worker(error):
    raise error


@pytest.mark.parametrize("error", ERRORS, ids=lambda error: type(error).__name__)
def test_an_error_comes_back_from_pickle_as_it_was(error):
    assert described(pickle.loads(pickle.dumps(error))) == described(error)


def test_an_error_raised_in_a_process_pool_reaches_the_caller_whole():
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        futures = [pool.submit(raise_in_worker, error) for error in ERRORS]
        for error, future in zip(ERRORS, futures):
            raised = future.exception(timeout=60)
            assert described(raised) == described(error)


def test_a_gpu_selection_error_says_which_cause():
    assert str(zo.GpuSelectionError(3, 1, name_unreadable=False)) == \
        "GPU 3 can't be selected: there is no such GPU (NVIDIA GPUs: 1)"
    assert str(zo.GpuSelectionError(0, 2, name_unreadable=True)) == \
        "GPU 0 can't be selected: its name can't be read"
