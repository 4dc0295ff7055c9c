#pragma once

// The pieces of domain-to-ASCII (idna.cpp) that tests check on their own.

#include <optional>
#include <string>
#include <string_view>

namespace uvo::url::detail {

// Unicode Normalization Form C.
[[nodiscard]] std::u32string to_nfc(std::u32string_view text);

// RFC 3492 Punycode of one label, without the "xn--" prefix; nullopt when a
// counter would pass 2^31 - 1, or, decoding, on a text that is no Punycode or
// decodes past U+10FFFF.
[[nodiscard]] std::optional<std::string> punycode_encode(std::u32string_view label);
[[nodiscard]] std::optional<std::u32string> punycode_decode(std::u32string_view input);

}  // namespace uvo::url::detail
