#!/usr/bin/env python3
"""Checks a built library's export table against the module-definition file.

--shared-object LIB: the host build's dynamic symbols are exactly the names
    of the .def file.
--dll DLL --objdump OBJDUMP: the Windows DLL exports exactly the .def file's
    names with its ordinals, its export directory names the module as the
    .def file's LIBRARY line does, it forwards and exports nothing else, the
    ordinals follow the byte-wise order of the names, and it imports only
    from system DLLs.
"""
import argparse
import re
import subprocess
import sys

# The library's whole export table: ordinals 1 to this, no gaps.
TABLE_SIZE = 16

# What Windows itself ships; anything else (the C++ run time, libgcc,
# winpthread) would have to travel with the DLL.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "ntdll.dll",
    "advapi32.dll", "ucrtbase.dll",
}


def read_def(path):
    library, exports, in_exports = None, {}, False
    for line in open(path, encoding="ascii"):
        line = line.split(";", 1)[0].strip()
        if not line:
            continue
        if line.startswith("LIBRARY"):
            library = line.split()[1]
        elif line == "EXPORTS":
            in_exports = True
        elif in_exports:
            match = re.fullmatch(r"(\S+)\s+@(\d+)", line)
            if not match:
                sys.exit(f"{path}: cannot read export line {line!r}")
            exports[match.group(1)] = int(match.group(2))
    return library, exports


def fail(problems):
    for problem in problems:
        print("FAIL:", problem)
    sys.exit(1)


def check_shared_object(path, expected):
    output = subprocess.run(["nm", "-D", "--defined-only", path], check=True,
                            capture_output=True, text=True).stdout
    names = {line.split()[-1] for line in output.splitlines() if line.strip()}
    problems = []
    if names != set(expected):
        problems.append(f"missing {sorted(set(expected) - names)}, "
                        f"unexpected {sorted(names - set(expected))}")
    return problems


def parse_objdump(text):
    """The export directory's name, (ordinal, name) pairs, forwarders, and
    imported DLL names from `objdump -p`."""
    module = re.search(r"^Name\s+[0-9a-fA-F]+\s+(\S+)", text, re.M)
    base = re.search(r"^Ordinal Base\s+(\d+)", text, re.M)
    exports = []
    table = re.search(r"\[Ordinal/Name Pointer\] Table(.*?)(?:\n\s*\n|\Z)", text, re.S)
    if table:
        for line in table.group(1).splitlines():
            # "[   0] +base[   1] 0000 ZentorNV_GPUCount" (binutils >= 2.40)
            # "[   0] ZentorNV_GPUCount" (older: index into the table)
            match = re.match(r"\s*\[\s*(\d+)\]\s+(?:\+base\[\s*(\d+)\]\s+[0-9a-fA-F]+\s+)?(\S+)",
                             line)
            if match:
                ordinal = int(match.group(2)) if match.group(2) else None
                exports.append((ordinal, match.group(3), int(match.group(1))))
    address_table = re.search(r"Export Address Table -- Ordinal Base (\d+)(.*?)\n\s*\n",
                              text, re.S)
    forwarders = []
    if address_table:
        for line in address_table.group(2).splitlines():
            if "Forwarder RVA" in line:
                forwarders.append(line.strip())
    imports = re.findall(r"^\s*DLL Name:\s*(\S+)", text, re.M)
    return (module.group(1) if module else None, int(base.group(1)) if base else None,
            exports, forwarders, imports)


def check_dll(path, objdump, library, expected):
    text = subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                          text=True).stdout
    module, base, exports, forwarders, imports = parse_objdump(text)
    problems = []
    if module != library:
        problems.append(f"export directory names {module!r}, not {library!r}")
    if base is None:
        problems.append("no export directory")
        return problems
    found = {}
    for ordinal, name, index in exports:
        # Older objdump prints the ordinal less the ordinal base.
        found[name] = ordinal if ordinal is not None else index + base
    if found != expected:
        problems.append(f"exports {sorted(found.items(), key=lambda item: item[1])}, "
                        f"expected {sorted(expected.items(), key=lambda item: item[1])}")
    by_ordinal = [name for name, _ in sorted(found.items(), key=lambda item: item[1])]
    if by_ordinal != sorted(by_ordinal, key=lambda name: name.encode()):
        problems.append(f"ordinals are not in the byte-wise order of the names: {by_ordinal}")
    ordinals = sorted(found.values())
    if ordinals != list(range(1, len(ordinals) + 1)):
        problems.append(f"ordinals are not 1 to {len(ordinals)} without gaps: {ordinals}")
    if forwarders:
        problems.append(f"forwarded exports: {forwarders}")
    foreign = sorted(name for name in imports
                     if name.lower() not in SYSTEM_DLLS
                     and not name.lower().startswith("api-ms-win-"))
    if foreign:
        problems.append(f"imports from non-system DLLs: {foreign}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--def", dest="def_file", required=True)
    parser.add_argument("--shared-object")
    parser.add_argument("--dll")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    args = parser.parse_args()

    library, expected = read_def(args.def_file)
    if args.shared_object:
        problems = check_shared_object(args.shared_object, expected)
    elif args.dll:
        problems = check_dll(args.dll, args.objdump, library, expected)
    else:
        parser.error("give --shared-object or --dll")
    if len(expected) != TABLE_SIZE:
        problems.append(f"the module-definition file lists {len(expected)} exports, "
                        f"not {TABLE_SIZE}")
    if problems:
        fail(problems)
    print(f"OK: {len(expected)} exports as the module-definition file lists them")


if __name__ == "__main__":
    main()
