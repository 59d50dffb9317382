"""The ctypes declarations against the C header. A wrong width or sign reads
right by accident often enough (a one-byte bool read as an int, a 32-bit -1
read as 64 bits) that no call can prove a declaration: the header can."""
import ctypes
import os
import re
from ctypes import (POINTER, c_bool, c_byte, c_char, c_double, c_float, c_int16, c_int32,
                    c_int64, c_ubyte, c_uint16, c_uint32)

import pytest

import zentor_optimizer
from zentor_optimizer import EXPORTS

# The ctypes type of each C type the header may use; any other fails the check.
C_TYPES = {
    "void": None,
    "bool": c_bool,
    "char": c_char,
    "float": c_float,
    "int32_t": c_int32,
    "uint32_t": c_uint32,
    "int16_t *": POINTER(c_int16),
    "uint16_t *": POINTER(c_uint16),
}

_DECLARATION = re.compile(r"ZENTOR_API\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*;")


def header_declarations(text):
    """{export: (result type, [argument types])} with the C types as written,
    pointers as 'type *'."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    declarations = {}
    for result, name, parameters in _DECLARATION.findall(text):
        arguments = []
        for parameter in parameters.split(","):
            parameter = " ".join(parameter.split())
            if parameter in ("", "void"):
                continue
            match = re.fullmatch(r"(\w+)\s*(\*?)\s*\w+", parameter)
            assert match, f"{name}: cannot read parameter {parameter!r}"
            arguments.append(match.group(1) + (" *" if match.group(2) else ""))
        declarations[name] = (result, arguments)
    return declarations


def mismatches(header, exports):
    """Every way `exports` (name: (restype, argtypes)) departs from the header."""
    problems = [f"{name}: declared but not in the header" for name in exports.keys() - header.keys()]
    for name, (result, arguments) in sorted(header.items()):
        if name not in exports:
            problems.append(f"{name}: in the header but not declared")
            continue
        declared_result, declared_arguments = exports[name]
        wanted = [C_TYPES.get(argument, f"unknown C type {argument}") for argument in arguments]
        if declared_result is not C_TYPES.get(result, f"unknown C type {result}"):
            problems.append(f"{name}: result {result} declared as {declared_result}")
        if list(declared_arguments) != wanted:
            problems.append(f"{name}: arguments ({', '.join(arguments)}) declared as "
                            f"{list(declared_arguments)}")
    return problems


@pytest.fixture(scope="module")
def header():
    with open(os.environ["ZENTOR_OPTIMIZER_HEADER"], encoding="utf-8") as file:
        declarations = header_declarations(file.read())
    assert len(declarations) == 16
    return declarations


def test_declarations_are_the_headers(header):
    assert mismatches(header, EXPORTS) == []


def _changed(name, result=None, arguments=None):
    exports = dict(EXPORTS)
    old_result, old_arguments = exports[name]
    exports[name] = (old_result if result is None else result,
                     old_arguments if arguments is None else arguments)
    return exports


def _without(name):
    exports = dict(EXPORTS)
    del exports[name]
    return exports


@pytest.mark.parametrize("exports", [
    pytest.param(_changed("setMainScreenScaling", result=ctypes.c_int), id="bool as BOOL"),
    pytest.param(_changed("rectMainDisplay", result=c_ubyte), id="bool as byte"),
    pytest.param(_changed("ZentorNV_GPUxFullNameByChar", result=c_byte), id="char as byte"),
    pytest.param(_changed("ZentorNV_GPUxDedicatedVideoMemory", result=c_int64), id="int32 as int64"),
    pytest.param(_changed("grabMainScreen", result=c_uint32), id="int32 as uint32"),
    pytest.param(_changed("initMainGAMMARAMP", result=c_int32), id="void as int32"),
    pytest.param(_changed("setMainScreenScaling", arguments=(c_int32,)), id="uint32 as int32"),
    pytest.param(_changed("adjustMainGAMMARAMP", arguments=(c_double,) * 4), id="float as double"),
    pytest.param(_changed("adjustMainGAMMARAMP", arguments=(c_float,) * 3), id="argument missing"),
    pytest.param(_changed("currentGAMMAelement", arguments=(c_int32,) + (POINTER(c_int16),) * 3),
                 id="uint16 pointer as int16 pointer"),
    pytest.param(_changed("rectMainDisplay", arguments=(POINTER(c_int32),) * 5),
                 id="int16 pointer as int32 pointer"),
    pytest.param(_changed("ZentorNV_GPUxGetHandle", arguments=()), id="no arguments"),
    pytest.param(_without("initialGAMMAelement"), id="export missing"),
    pytest.param(dict(EXPORTS, ZentorNV_Shutdown=(c_int32, ())), id="export extra"),
])
def test_a_wrong_declaration_is_caught(header, exports):
    assert mismatches(header, exports)


def test_a_type_the_check_does_not_know_is_caught():
    header = header_declarations("ZENTOR_API long grabMainScreen(void);")
    assert mismatches(header, {"grabMainScreen": (ctypes.c_long, ())})


def test_the_loaded_library_carries_the_declarations():
    library = zentor_optimizer.library()
    for name, (result, arguments) in EXPORTS.items():
        function = getattr(library, name)
        assert (function.restype, tuple(function.argtypes)) == (result, arguments), name
