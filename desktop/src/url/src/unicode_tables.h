#pragma once

// The Unicode data of domain-to-ASCII, generated at build time by
// tools/make_unicode_tables.py (see cmake/unicode_data.cmake for where the
// data comes from): the IDNA mapping table, and per code point its canonical
// combining class, Bidi class, joining type and whether it is a mark; the
// full canonical decompositions and the primary composites of NFC.

#include <cstddef>
#include <cstdint>

namespace uvo::url::detail::unicode {

enum class IdnaStatus : std::uint8_t { Valid, Mapped, Deviation, Ignored, Disallowed };

// A run of code points from `first` up to the next range's first: status in
// bits 0-2; for a mapped run, the mapping's length in bits 3-10 and its
// offset in kIdnaMappings in bits 11-31 (every code point of the run maps to
// the same text).
struct IdnaRange {
    char32_t first;
    std::uint32_t data;
};

enum class Bidi : std::uint8_t { L, R, AL, AN, EN, ES, CS, ET, ON, BN, NSM, B, S, WS, LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI };
enum class Joining : std::uint8_t { U, D, L, R, T, C };

struct Properties {
    std::uint8_t combining_class;
    Bidi bidi;
    Joining joining;
    bool mark;  // General_Category=Mark
    bool nfc_yes;  // NFC_Quick_Check=Yes
};

// A run of code points from `first` up to the next range's first that share
// kPropertyRecords[record].
struct PropertyRange {
    char32_t first;
    std::uint16_t record;
};

// The full canonical decomposition of `code_point` (Hangul syllables aside,
// which decompose by arithmetic): kDecompositionParts[offset, offset + length).
struct Decomposition {
    char32_t code_point;
    std::uint16_t offset;
    std::uint8_t length;
};

// A primary composite, sorted by (first, second).
struct Composition {
    char32_t first;
    char32_t second;
    char32_t composite;
};

// For each block of 256 code points (code point >> 8), the index of the
// range that holds the block's first code point, in kIdnaRanges and in
// kPropertyRanges.
constexpr std::size_t kBlockCount = 0x110000 >> 8;
extern std::uint16_t const kIdnaBlocks[kBlockCount];
extern std::uint16_t const kPropertyBlocks[kBlockCount];

extern IdnaRange const kIdnaRanges[];
extern std::size_t const kIdnaRangeCount;
extern char32_t const kIdnaMappings[];
extern Properties const kPropertyRecords[];
extern PropertyRange const kPropertyRanges[];
extern std::size_t const kPropertyRangeCount;
extern Decomposition const kDecompositions[];
extern std::size_t const kDecompositionCount;
extern char32_t const kDecompositionParts[];
extern Composition const kCompositions[];
extern std::size_t const kCompositionCount;

}  // namespace uvo::url::detail::unicode
