#pragma once

// UTF-8 as the WHATWG Encoding Standard decodes it: no overlong forms, no
// surrogates, nothing above U+10FFFF.

#include <string>
#include <string_view>

namespace uvo::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

[[nodiscard]] bool is_valid(std::string_view bytes);

// Each maximal invalid subpart replaced by one U+FFFD (the Unicode standard's
// recommended practice, which the WHATWG decoder follows); valid text and NUL
// bytes unchanged.
[[nodiscard]] std::string sanitize(std::string_view bytes);

}  // namespace uvo::utf8
