#pragma once

// Helpers shared by the parser, the host parser and the form rules. Every
// function here works on UTF-8 bytes: a non-ASCII code point is percent-encoded
// byte by byte, which gives the same text as encoding the code point.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <uvo/url/url.h>

namespace uvo::url::detail {

// UTS #46 ToASCII of a valid UTF-8 domain that holds non-ASCII code points,
// with the URL Standard's settings (idna.cpp).
[[nodiscard]] std::expected<std::string, UrlError> uts46_to_ascii(std::string_view domain);

// The percent-encode sets, each a superset of the one before it (the form
// set aside, which adds to the component set).
enum class EncodeSet : std::uint8_t {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` to `out`, percent-encoded when it is in `set`.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Percent-decoding of bytes: "%41" becomes "A", a "%" not followed by two hex
// digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view input);

[[nodiscard]] constexpr bool is_ascii_alpha(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_ascii_hex(unsigned char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
[[nodiscard]] constexpr bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
[[nodiscard]] constexpr unsigned char ascii_lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
[[nodiscard]] constexpr int hex_value(unsigned char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace uvo::url::detail
