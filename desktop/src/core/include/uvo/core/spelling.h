#pragma once

// Spelling in the pages' editable fields, in the user's languages: the
// locale names the desktop gives in order of preference ("fr_FR.UTF-8",
// "fr_FR", "fr", "C") become dictionary names ("fr_FR", "fr"), without
// encodings, modifiers, duplicates or the C and POSIX locales. When nothing
// is left (a C locale), French, the product's own language. Dictionaries that
// are not installed are skipped by the engine.

#include <string>
#include <vector>

namespace uvo::core {

inline constexpr char const* kFallbackSpellingLanguage = "fr_FR";

[[nodiscard]] std::vector<std::string> spelling_languages(std::vector<std::string> const& locale_names);

}  // namespace uvo::core
