#include <uvo/core/shown_text.h>

#include <utility>

#include <uvo/utf8/utf8.h>

namespace uvo::core {

namespace {

bool is_hidden(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The code point of the valid UTF-8 sequence at the start of `text`, and its length.
std::pair<char32_t, std::size_t> first_code_point(std::string_view text)
{
    auto const lead = static_cast<unsigned char>(text[0]);
    std::size_t const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return { c, length };
}

}  // namespace

std::string without_hidden_characters(std::string_view text)
{
    std::string const valid = utf8::sanitize(text);
    std::string shown;
    shown.reserve(valid.size());
    for (std::string_view rest = valid; !rest.empty();) {
        auto const [c, length] = first_code_point(rest);
        if (!is_hidden(c))
            shown += rest.substr(0, length);
        rest.remove_prefix(length);
    }
    return shown;
}

}  // namespace uvo::core
