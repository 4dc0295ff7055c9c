/*
 * Turns locale names into a list of distinct spelling languages in their original order, with a
 * fallback when none remains. "fr_FR.UTF-8" becomes "fr_FR".
 */
#include <uvo/core/spelling.h>

#include <algorithm>

namespace uvo::core {

std::vector<std::string> spelling_languages(std::vector<std::string> const& locale_names)
{
    std::vector<std::string> out;
    for (auto const& name : locale_names) {
        // language[_territory][.codeset][@modifier]
        std::string tag = name.substr(0, name.find_first_of(".@"));
        if (tag.empty() || tag == "C" || tag == "POSIX")
            continue;
        // Only ASCII letters and underscores pass, so a name with a digit such as "es_419" is
        // dropped.
        bool const plain = std::all_of(tag.begin(), tag.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        });
        if (!plain || std::find(out.begin(), out.end(), tag) != out.end())
            continue;
        out.push_back(std::move(tag));
    }
    if (out.empty())
        out.emplace_back(kFallbackSpellingLanguage);
    return out;
}

}  // namespace uvo::core
