#!/usr/bin/python3
"""Reads the resources of a built uvo.exe back with pefile and compares them
field by field with what the executable must carry: the icon group 32512
(six PNG images 16 to 256, icons 1 to 6, 8-bit RGBA, each the PNG of
desktop/icons), the version information (fixed part, the one string table
"000004b0" with exactly five strings, the translation), the manifest
(byte for byte the source file), everything in language 1033, the GUI
subsystem, and imports from DLLs that every Windows has only.

    check_resources.py uvo.exe uvo.manifest desktop/icons
"""
import os
import struct
import sys

import pefile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


exe, manifest_path, icon_dir = sys.argv[1:4]
pe = pefile.PE(exe)

RT = pefile.RESOURCE_TYPE
resources = {}  # (type, id) -> [(language, bytes)]
for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    for id_entry in type_entry.directory.entries:
        for lang_entry in id_entry.directory.entries:
            data = lang_entry.data.struct
            raw = pe.get_data(data.OffsetToData, data.Size)
            resources.setdefault((type_entry.id, id_entry.id), []).append((lang_entry.id, raw))

expected_keys = {(RT["RT_GROUP_ICON"], 32512), (RT["RT_VERSION"], 1), (RT["RT_MANIFEST"], 1)}
expected_keys |= {(RT["RT_ICON"], n) for n in range(1, 7)}
check(set(resources) == expected_keys, f"resources {sorted(resources)} instead of {sorted(expected_keys)}")
for key, entries in resources.items():
    check([lang for lang, _ in entries] == [1033], f"resource {key}: languages {[l for l, _ in entries]} instead of [1033]")


def single(type_name, number):
    entries = resources.get((RT[type_name], number), [])
    return entries[0][1] if entries else b""


# Icon group 32512: GRPICONDIR then six GRPICONDIRENTRY.
group = single("RT_GROUP_ICON", 32512)
reserved, kind, count = struct.unpack_from("<HHH", group)
check((reserved, kind, count) == (0, 1, 6), f"icon group header {(reserved, kind, count)}")
sizes = [16, 24, 32, 48, 64, 256]
for index, size in enumerate(sizes):
    if len(group) < 6 + 14 * (index + 1):
        check(False, f"icon group entry {index} missing")
        continue
    width, height, colours, _, planes, bits, byte_count, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
    side = 0 if size == 256 else size
    check((width, height) == (side, side), f"entry {index}: {width}x{height} instead of {side}x{side}")
    check((colours, planes, bits) == (0, 1, 32), f"entry {index}: colours {colours} planes {planes} bits {bits}")
    check(icon_id == index + 1, f"entry {index}: icon {icon_id} instead of {index + 1}")
    image = single("RT_ICON", icon_id)
    check(byte_count == len(image), f"icon {icon_id}: {byte_count} bytes announced, {len(image)} stored")
    check(image[:8] == b"\x89PNG\r\n\x1a\n", f"icon {icon_id}: not a PNG")
    png_width, png_height, depth, colour_type = struct.unpack(">IIBB", image[16:26])
    check((png_width, png_height, depth, colour_type) == (size, size, 8, 6), f"icon {icon_id}: PNG {png_width}x{png_height} depth {depth} colour type {colour_type}")
    with open(os.path.join(icon_dir, f"{size}x{size}.png"), "rb") as f:
        check(image == f.read(), f"icon {icon_id}: not the bytes of {size}x{size}.png")

# Version information.
check(len(pe.VS_FIXEDFILEINFO) == 1, "one fixed version part")
fixed = pe.VS_FIXEDFILEINFO[0]
check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x00000001, 0x00000000), f"file version {fixed.FileVersionMS:#x} {fixed.FileVersionLS:#x}")
check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00000001, 0x00000000), f"product version {fixed.ProductVersionMS:#x} {fixed.ProductVersionLS:#x}")
check(fixed.FileFlagsMask == 0x3F, f"flags mask {fixed.FileFlagsMask:#x}")
check(fixed.FileFlags == 0, f"flags {fixed.FileFlags:#x}")
check(fixed.FileOS == 0x00040004, f"file OS {fixed.FileOS:#x} instead of VOS_NT_WINDOWS32")
check(fixed.FileType == 1, f"file type {fixed.FileType} instead of VFT_APP")
check(fixed.FileSubtype == 0, f"file subtype {fixed.FileSubtype}")
string_tables = []
translations = []
for info in pe.FileInfo[0]:
    if info.Key == b"StringFileInfo":
        string_tables.extend(info.StringTable)
    elif info.Key == b"VarFileInfo":
        for var in info.Var:
            translations.append(var.entry)
check([t.LangID for t in string_tables] == [b"000004b0"], f"string tables {[t.LangID for t in string_tables]}")
if string_tables:
    check(string_tables[0].entries == {
        b"CompanyName": b"uvo",
        b"FileDescription": b"Uvo",
        b"FileVersion": b"0.1.0",
        b"ProductName": b"Uvo",
        b"ProductVersion": b"0.1.0",
    }, f"strings {string_tables[0].entries}")
check([{k: (v.decode() if isinstance(v, bytes) else v) for k, v in t.items()} for t in translations] == [{b"Translation": "0x0000 0x04b0"}], f"translation {translations}")

# The manifest, byte for byte.
with open(manifest_path, "rb") as f:
    check(single("RT_MANIFEST", 1) == f.read(), "manifest differs from uvo.manifest")

# A GUI program importing only what every Windows has.
check(pe.OPTIONAL_HEADER.Subsystem == 2, f"subsystem {pe.OPTIONAL_HEADER.Subsystem} instead of GUI (2)")
check(pe.FILE_HEADER.Machine == 0x8664, f"machine {pe.FILE_HEADER.Machine:#x} instead of x86-64")
system_dlls = {"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "normaliz.dll", "ole32.dll", "shell32.dll", "shlwapi.dll", "user32.dll"}
imported = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
check(imported <= system_dlls, f"imports beyond the system's DLLs: {sorted(imported - system_dlls)}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"resources of {os.path.basename(exe)} as expected; imports: {', '.join(sorted(imported))}")
