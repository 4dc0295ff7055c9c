#!/usr/bin/python3
"""Reads the hardening of optimised built files back from the files
themselves and fails on any flag missing.

    check_hardening.py elf COMPILE_COMMANDS FILE...   ELF files, read with readelf
    check_hardening.py pe FILE...                     PE files, read with pefile

ELF, each file: position-independent (an executable marked PIE), a
GNU_RELRO segment and immediate binding (full RELRO), a stack that is not
executable, the stack protector's __stack_chk_fail imported, and in every
compilation unit's recorded flags (.GCC.command.line, one line per distinct
set) -fstack-protector-strong, -fstack-clash-protection and
-fcf-protection=full. _FORTIFY_SOURCE leaves no mark in a file that makes no
call whose size the compiler can check, and its level none at all: every
compile command of the build (COMPILE_COMMANDS, the build's
compile_commands.json) must end with _FORTIFY_SOURCE at 3, and at least
one file must import a fortified call (__*_chk).

PE, each file: dynamic base with its base relocations kept, NX, high-entropy
addresses, and the stack protector (__stack_chk_fail and __stack_chk_guard,
linked statically from libssp, in the symbol table).
"""
import json
import re
import shlex
import struct
import subprocess
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True, text=True).stdout


def check_elf(path):
    header = readelf("-h", path)
    dynamic = readelf("-d", path)
    segments = readelf("-l", path)
    symbols = readelf("--dyn-syms", path)
    kind = re.search(r"Type:\s+(\w+)", header).group(1)
    check(kind == "DYN", f"{path}: type {kind}, not position-independent")
    interpreter = "INTERP" in segments
    if interpreter:
        check(re.search(r"FLAGS_1\).*\bPIE\b", dynamic), f"{path}: an executable not marked PIE")
    check("GNU_RELRO" in segments, f"{path}: no GNU_RELRO segment")
    check(re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic) or re.search(r"FLAGS_1\).*\bNOW\b", dynamic),
          f"{path}: no BIND_NOW (partial RELRO)")
    stack = re.search(r"GNU_STACK(?:\s+\S+){5}\s+(\S+)", segments)
    check(stack and "E" not in stack.group(1), f"{path}: executable stack or no GNU_STACK")
    check(re.search(r"\bUND __stack_chk_fail\b", symbols), f"{path}: no __stack_chk_fail imported (no stack protector)")
    lines = [line.split("]", 1)[1].strip() for line in readelf("-p", ".GCC.command.line", path).splitlines()
             if re.match(r"\s*\[\s*[0-9a-f]+\]", line)]
    check(lines, f"{path}: no recorded compile flags (.GCC.command.line)")
    for flag in ("-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection=full"):
        for line in lines:
            check(flag in line.split(), f"{path}: a compilation unit without {flag}: {line}")
    return re.search(r"\bUND __\w+_chk\b", symbols) is not None


def fortify_level(command):
    """The _FORTIFY_SOURCE level a compile command leaves in force, or None."""
    level = None
    words = shlex.split(command)
    for i, word in enumerate(words):
        if word in ("-D", "-U") and i + 1 < len(words):
            word = word + words[i + 1]
        if word == "-U_FORTIFY_SOURCE":
            level = None
        elif word.startswith("-D_FORTIFY_SOURCE"):
            level = word.partition("=")[2] or "1"
    return level


def check_compile_commands(path):
    with open(path) as f:
        entries = json.load(f)
    check(entries, f"{path}: no compile commands")
    for entry in entries:
        command = entry.get("command") or shlex.join(entry["arguments"])
        level = fortify_level(command)
        check(level == "3", f"{entry['file']}: _FORTIFY_SOURCE {level}, not 3")


def coff_symbols(pe, data):
    """The names in a PE file's COFF symbol table (mingw keeps it unless stripped)."""
    table = pe.FILE_HEADER.PointerToSymbolTable
    count = pe.FILE_HEADER.NumberOfSymbols
    strings = table + 18 * count
    names = set()
    index = 0
    while index < count:
        entry = data[table + 18 * index: table + 18 * index + 18]
        if entry[:4] == b"\0\0\0\0":
            offset = struct.unpack_from("<I", entry, 4)[0]
            end = data.index(b"\0", strings + offset)
            names.add(data[strings + offset:end].decode("latin-1"))
        else:
            names.add(entry[:8].rstrip(b"\0").decode("latin-1"))
        index += 1 + entry[17]  # auxiliary records follow their symbol
    return names


def check_pe(path):
    import pefile

    with open(path, "rb") as f:
        data = f.read()
    pe = pefile.PE(data=data)
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for name in ("DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"):
        check(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_" + name], f"{path}: no {name}")
    check(not pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"],
          f"{path}: relocations stripped (a dynamic base that cannot move)")
    check(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", None), f"{path}: no base relocations")
    check(pe.FILE_HEADER.NumberOfSymbols > 0, f"{path}: no symbol table (stripped) to read the stack protector from")
    names = coff_symbols(pe, data) if pe.FILE_HEADER.NumberOfSymbols else set()
    for name in ("__stack_chk_fail", "__stack_chk_guard"):
        check(name in names, f"{path}: no {name} (no stack protector)")


mode = sys.argv[1]
if mode == "elf":
    check_compile_commands(sys.argv[2])
    fortified = [check_elf(path) for path in sys.argv[3:]]
    check(any(fortified), "no file imports a fortified call (__*_chk): _FORTIFY_SOURCE off")
elif mode == "pe":
    for path in sys.argv[2:]:
        check_pe(path)
else:
    sys.exit(f"unknown mode {mode}")

for failure in failures:
    print(failure)
print(f"{len(failures)} missing" if failures else f"hardened: {', '.join(sys.argv[2 + (mode == 'elf'):])}")
sys.exit(1 if failures else 0)
