#!/usr/bin/env python3
"""Writes the Unicode tables of the URL library's domain-to-ASCII.

    make_unicode_tables.py MAPPING_TABLE UCD_DIR OUTPUT

MAPPING_TABLE is the IDNA mapping table as JSON (an array of
[code point or [first, last], status, mapping?], status 1 mapped, 2 valid,
3 disallowed, 6 deviation, 7 ignored). UCD_DIR holds the Unicode Character
Database as JSON: UnicodeData.json, DerivedNormalizationProps.json,
extracted/DerivedBidiClass.json and extracted/DerivedJoiningType.json.
OUTPUT is a C++ file that defines the arrays unicode_tables.h declares.
"""

import json
import os
import sys

MAX_CP = 0x10FFFF

# The statuses, as unicode_tables.h numbers them.
STATUS = {2: 0, 1: 1, 6: 2, 7: 3, 3: 4}  # valid, mapped, deviation, ignored, disallowed
VALID, MAPPED, DEVIATION, IGNORED, DISALLOWED = range(5)

BIDI = ["L", "R", "AL", "AN", "EN", "ES", "CS", "ET", "ON", "BN", "NSM",
        "B", "S", "WS", "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
JOINING = ["U", "D", "L", "R", "T", "C"]


def ranges_of(entry):
    r = entry["range"]
    first = int(r[0], 16)
    last = int(r[1], 16) if len(r) > 1 else first
    return first, last


def load(path, key):
    with open(path, encoding="utf-8") as f:
        return json.load(f)[key]


def main():
    mapping_path, ucd, output = sys.argv[1:4]

    # --- IDNA mapping: runs of equal status (and equal mapping) ---------------
    with open(mapping_path, encoding="utf-8") as f:
        table = json.load(f)
    idna = []  # (first, status, mapping code points)
    expected_next = 0
    for row in table:
        first, last = (row[0][0], row[0][1]) if isinstance(row[0], list) else (row[0], row[0])
        if first != expected_next:
            sys.exit(f"mapping table: a gap before U+{first:04X}")
        expected_next = last + 1
        status = STATUS.get(row[1])
        if status is None:
            sys.exit(f"mapping table: unknown status {row[1]} at U+{first:04X}")
        mapping = []
        if status == MAPPED:
            mapping = [ord(c) for c in row[2]]
        # Deviations keep their code point (nontransitional processing), so
        # their transitional mapping is not carried.
        entry = (first, status, tuple(mapping))
        if idna and status != MAPPED and idna[-1][1] == status:
            continue  # the same status goes on
        idna.append(entry)
    if expected_next != MAX_CP + 1:
        sys.exit("mapping table: does not end at U+10FFFF")

    # Every code point a mapping gives is valid or a deviation, so that a
    # mapped text needs no second look at its statuses (idna.cpp relies on it).
    def status_of(cp):
        lo, hi = 0, len(idna) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if idna[mid][0] <= cp:
                lo = mid
            else:
                hi = mid - 1
        return idna[lo][1]

    for first, status, mapping in idna:
        for cp in mapping:
            if status_of(cp) not in (VALID, DEVIATION):
                sys.exit(f"mapping table: U+{first:04X} maps to U+{cp:04X}, which is not valid")

    pool = []
    pool_index = {}
    idna_rows = []
    for first, status, mapping in idna:
        offset = 0
        if mapping:
            if mapping not in pool_index:
                pool_index[mapping] = len(pool)
                pool.extend(mapping)
            offset = pool_index[mapping]
        if len(mapping) > 255 or offset >= 1 << 21:
            sys.exit("mapping table: a mapping too long for the packed form")
        idna_rows.append((first, status | (len(mapping) << 3) | (offset << 11)))

    # --- Character properties ------------------------------------------------
    ccc = {}
    mark = set()
    decomposition = {}
    rows = load(os.path.join(ucd, "UnicodeData.json"), "UnicodeData")
    for e in rows:
        cp = int(e["codepoint"], 16)
        c = int(e["canonicalCombiningClass"])
        if c:
            ccc[cp] = c
        if e["category"].startswith("M"):
            if e["name"].endswith("First>"):
                sys.exit("a range of marks is not expected")
            mark.add(cp)
        d = e.get("characterDecompositionMapping", "")
        if d and not d.startswith("<"):
            decomposition[cp] = [int(x, 16) for x in d.split()]

    bidi = [BIDI.index("L")] * (MAX_CP + 1)
    for e in load(os.path.join(ucd, "extracted", "DerivedBidiClass.json"), "DerivedBidiClass"):
        first, last = ranges_of(e)
        value = BIDI.index(e["class"])
        for cp in range(first, last + 1):
            bidi[cp] = value
    joining = [0] * (MAX_CP + 1)
    for e in load(os.path.join(ucd, "extracted", "DerivedJoiningType.json"), "DerivedJoiningType"):
        first, last = ranges_of(e)
        value = JOINING.index(e["type"])
        for cp in range(first, last + 1):
            joining[cp] = value
    exclusions = set()
    nfc_not_yes = set()  # NFC_Quick_Check No or Maybe
    for e in load(os.path.join(ucd, "DerivedNormalizationProps.json"), "DerivedNormalizationProps"):
        if e.get("property") == "Full_Composition_Exclusion":
            first, last = ranges_of(e)
            exclusions.update(range(first, last + 1))
        elif e.get("property") == "NFC_QC":
            first, last = ranges_of(e)
            nfc_not_yes.update(range(first, last + 1))
    if not exclusions or 0x0958 not in exclusions:
        sys.exit("DerivedNormalizationProps.json: no Full_Composition_Exclusion")
    if 0x0301 not in nfc_not_yes or 0x0958 not in nfc_not_yes:
        sys.exit("DerivedNormalizationProps.json: no NFC_QC")

    # One properties record per run of equal (ccc, bidi, joining, mark,
    # NFC_Quick_Check=Yes).
    records = []
    record_index = {}
    property_rows = []
    previous = None
    for cp in range(MAX_CP + 1):
        key = (ccc.get(cp, 0), bidi[cp], joining[cp], cp in mark, cp not in nfc_not_yes)
        if key == previous:
            continue
        previous = key
        if key not in record_index:
            record_index[key] = len(records)
            records.append(key)
        property_rows.append((cp, record_index[key]))
    if len(records) > 0xFFFF:
        sys.exit("too many property records")

    # Full canonical decompositions, and the primary composites.
    def full(cp):
        if cp not in decomposition:
            return [cp]
        out = []
        for part in decomposition[cp]:
            out.extend(full(part))
        return out

    decomposition_pool = []
    decomposition_rows = []
    for cp in sorted(decomposition):
        parts = full(cp)
        if len(decomposition_pool) >= 1 << 16 or len(parts) >= 1 << 8:
            sys.exit("decompositions too many for the packed form")
        decomposition_rows.append((cp, len(decomposition_pool), len(parts)))
        decomposition_pool.extend(parts)
    compositions = sorted((parts[0], parts[1], cp) for cp, parts in decomposition.items()
                          if len(parts) == 2 and cp not in exclusions)

    # For each block of 256 code points, the index of the range holding its
    # first code point: a look-up then searches only the block's ranges.
    def block_index(starts):
        index = []
        r = 0
        for block in range((MAX_CP + 1) >> 8):
            cp = block << 8
            while r + 1 < len(starts) and starts[r + 1] <= cp:
                r += 1
            index.append(r)
        if len(starts) >= 1 << 16:
            sys.exit("too many ranges for a 16-bit block index")
        return index

    idna_blocks = block_index([a for a, _ in idna_rows])
    property_blocks = block_index([a for a, _ in property_rows])

    # --- Output ------------------------------------------------------------
    def hex_list(values, per_line=12):
        items = [f"0x{v:X}" for v in values]
        return "\n".join("    " + ", ".join(items[i:i + per_line]) + "," for i in range(0, len(items), per_line))

    with open(output, "w", encoding="utf-8") as out:
        out.write("// Generated by make_unicode_tables.py from the IDNA mapping table and the\n"
                  "// Unicode Character Database; do not edit.\n\n"
                  "#include \"unicode_tables.h\"\n\n#include <cstddef>\n\nnamespace uvo::url::detail::unicode {\n\n")
        out.write(f"IdnaRange const kIdnaRanges[{len(idna_rows)}] = {{\n")
        out.write("\n".join(f"    {{ 0x{a:X}, 0x{b:X} }}," for a, b in idna_rows) + "\n};\n\n")
        out.write(f"char32_t const kIdnaMappings[{max(len(pool), 1)}] = {{\n{hex_list(pool or [0])}\n}};\n\n")
        out.write(f"Properties const kPropertyRecords[{len(records)}] = {{\n")
        out.write("\n".join(f"    {{ {c}, Bidi::{BIDI[b]}, Joining::{JOINING[j]}, {'true' if m else 'false'}, "
                            f"{'true' if q else 'false'} }},"
                            for c, b, j, m, q in records) + "\n};\n\n")
        out.write(f"PropertyRange const kPropertyRanges[{len(property_rows)}] = {{\n")
        out.write("\n".join(f"    {{ 0x{a:X}, {b} }}," for a, b in property_rows) + "\n};\n\n")
        out.write(f"Decomposition const kDecompositions[{len(decomposition_rows)}] = {{\n")
        out.write("\n".join(f"    {{ 0x{a:X}, {b}, {c} }}," for a, b, c in decomposition_rows) + "\n};\n\n")
        out.write(f"char32_t const kDecompositionParts[{len(decomposition_pool)}] = {{\n"
                  f"{hex_list(decomposition_pool)}\n}};\n\n")
        out.write(f"Composition const kCompositions[{len(compositions)}] = {{\n")
        out.write("\n".join(f"    {{ 0x{a:X}, 0x{b:X}, 0x{c:X} }}," for a, b, c in compositions) + "\n};\n\n")
        out.write(f"std::uint16_t const kIdnaBlocks[{len(idna_blocks)}] = {{\n{hex_list(idna_blocks, 16)}\n}};\n\n")
        out.write(f"std::uint16_t const kPropertyBlocks[{len(property_blocks)}] = {{\n{hex_list(property_blocks, 16)}\n}};\n\n")
        out.write(f"std::size_t const kIdnaRangeCount = {len(idna_rows)};\n"
                  f"std::size_t const kPropertyRangeCount = {len(property_rows)};\n"
                  f"std::size_t const kDecompositionCount = {len(decomposition_rows)};\n"
                  f"std::size_t const kCompositionCount = {len(compositions)};\n\n")
        out.write("}  // namespace uvo::url::detail::unicode\n")


if __name__ == "__main__":
    main()
