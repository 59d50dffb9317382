"""gpus() and gpu() over the simulated machine's NVIDIA GPU."""
import pytest

import zentor_optimizer
from zentor_optimizer import DriverError, Gpu, GpuSelectionError

DEFAULT_GPU = dict(
    index=0,
    name="NVIDIA GeForce RTX 4060 Laptop GPU",
    name_bytes=b"NVIDIA GeForce RTX 4060 Laptop GPU",
    core_count=3072,
    dedicated_memory_kb=8 * 1024 * 1024,
    available_memory_kb=8 * 1024 * 1024 - 204800,
    utilization=17,
)


def _fields(gpu):
    fields = dict(vars(gpu))
    del fields["handle"]
    return fields


def test_gpus_reads_every_figure():
    found = zentor_optimizer.gpus()
    assert [_fields(gpu) for gpu in found] == [DEFAULT_GPU]
    assert isinstance(found[0], Gpu) and found[0].handle not in (0, -1)
    assert zentor_optimizer.gpu(0) == found[0]


@pytest.mark.parametrize("call, missing", [
    ("NvAPI_GPU_GetGpuCoreCount", ["core_count"]),
    ("NvAPI_GPU_GetMemoryInfo", ["dedicated_memory_kb", "available_memory_kb"]),
    ("NvAPI_GPU_GetDynamicPstatesInfoEx", ["utilization"]),
])
def test_a_figure_the_driver_refuses_is_none(machine, call, missing):
    machine.fail(call)
    assert _fields(zentor_optimizer.gpu(0)) == dict(DEFAULT_GPU, **dict.fromkeys(missing))


def test_a_driver_that_refuses_to_initialise_raises_its_status(machine):
    machine.fail("NvAPI_Initialize", 1)
    with pytest.raises(DriverError) as raised:
        zentor_optimizer.gpus()
    assert raised.value.status == -1
    assert len(zentor_optimizer.gpus()) == 1


# The words zentor uses for each status of the driver's initialisation.
@pytest.mark.parametrize("status, words", [
    (-1, "the NVIDIA driver reported an error"),
    (-3, "the NVIDIA driver does not offer it"),
    (-6, "the NVIDIA kernel driver isn't loaded (no NVIDIA GPU was found)"),
    (-137, "this user may not use the NVIDIA driver"),
    (-101, "the NVIDIA driver reported an error"),
])
def test_driver_error_says_what_the_status_means(machine, status, words):
    machine.fail("NvAPI_Initialize", 1, status)
    with pytest.raises(DriverError) as raised:
        zentor_optimizer.gpu(0)
    assert raised.value.status == status
    assert str(raised.value) == \
        f"the NVIDIA driver interface is not available: {words} (status {status})"


def test_without_the_driver_the_status_is_minus_2(machine):
    machine.set_driver_installed(False)
    with pytest.raises(DriverError) as raised:
        zentor_optimizer.gpus()
    assert (raised.value.status, str(raised.value)) == (-2, (
        "the NVIDIA driver interface is not available: no NVIDIA driver is installed "
        "(status -2)"))


def test_a_name_that_is_not_utf8_is_decoded_with_replacement_and_kept_as_bytes(machine):
    machine.set_gpu_name(0, b"GeForce \xff\x01 \xc3\xa9")
    found = zentor_optimizer.gpu(0)
    assert found.name_bytes == b"GeForce \xff\x01 \xc3\xa9"
    assert found.name == "GeForce \ufffd\x01 \u00e9"


def test_the_repr_shows_the_documented_fields_only():
    shown = repr(zentor_optimizer.gpu(0))
    assert shown.startswith("Gpu(index=0, name='NVIDIA GeForce RTX 4060 Laptop GPU', ")
    assert "handle" not in shown


@pytest.mark.parametrize("index", [0.0, "0", None, True, False])
def test_a_gpu_index_must_be_an_integer(index):
    with pytest.raises(zentor_optimizer.ZentorTypeError) as raised:
        zentor_optimizer.gpu(index)
    assert isinstance(raised.value, TypeError)


@pytest.mark.parametrize("index", [1, -1, 2**32])
def test_a_gpu_that_is_not_there_cant_be_selected(monkeypatch, index):
    # The library compares the index with the count only: a negative one
    # would have it read outside its table, a large one wrap around.
    asked = []
    monkeypatch.setattr(zentor_optimizer.library(), "ZentorNV_GPUxGetHandle", asked.append)
    with pytest.raises(GpuSelectionError) as raised:
        zentor_optimizer.gpu(index)
    assert (raised.value.index, raised.value.count, asked) == (index, 1, [])
    assert not raised.value.name_unreadable
    assert str(raised.value).endswith("there is no such GPU (NVIDIA GPUs: 1)")


def test_a_gpu_whose_name_cant_be_read_cant_be_selected(machine):
    machine.fail("NvAPI_GPU_GetFullName")
    with pytest.raises(GpuSelectionError) as raised:
        zentor_optimizer.gpu(0)
    assert raised.value.name_unreadable
    assert str(raised.value) == "GPU 0 can't be selected: its name can't be read"
    found = zentor_optimizer.gpus()
    assert (list(found), found.unselectable) == ([], [0])


# The count a module once found is kept for its life: these need a fresh one.

def test_gpus_lists_every_gpu_the_machine_has(fresh):
    names = fresh("""
        machine.set_gpu_count(3)
        result = [[gpu.index, gpu.name, gpu.handle] for gpu in zentor_optimizer.gpus()]
    """)
    assert [index for index, _, _ in names] == [0, 1, 2]
    assert {name for _, name, _ in names} == {DEFAULT_GPU["name"]}
    assert len({handle for _, _, handle in names}) == 3


def test_gpus_lists_those_that_can_be_selected_and_names_the_others(fresh):
    seen = fresh("""
        machine.set_gpu_count(3)
        machine.fail("NvAPI_GPU_GetFullName", 10)  # every try of the first selection
        found = zentor_optimizer.gpus()
        result = [[gpu.index for gpu in found], found.unselectable]
    """)
    assert seen == [[1, 2], [0]]


def test_no_gpu_is_an_empty_list_until_one_appears(fresh):
    counts = fresh("""
        machine.set_gpu_count(0)
        result = [len(zentor_optimizer.gpus())]
        machine.set_gpu_count(2)
        result.append(len(zentor_optimizer.gpus()))
    """)
    assert counts == [0, 2]


def test_a_count_that_fails_raises_and_is_tried_again(fresh):
    seen = fresh("""
        machine.fail("NvAPI_EnumPhysicalGPUs", 1)
        try:
            zentor_optimizer.gpus()
            result = ["no error"]
        except zentor_optimizer.GpuCountError as error:
            result = [type(error).__name__]
        result.append(len(zentor_optimizer.gpus()))
    """)
    assert seen == ["GpuCountError", 1]
