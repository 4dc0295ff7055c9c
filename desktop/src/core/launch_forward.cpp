// The LaunchForward payload. Self-contained on purpose: the launcher compiles
// it without the rest of the core, so a second launch pulls in no Unicode
// library.

#include <uvo/core/launch_forward.h>

#include <cstddef>

namespace uvo::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 with
// `*invalid` set to the length of the maximal invalid subpart to replace.
std::size_t valid_sequence(std::string_view s, std::size_t* invalid)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char const lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        *invalid = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < length && i < s.size(); ++i) {
        unsigned char const b = byte(i);
        unsigned char const lo = i == 1 ? low : 0x80;
        unsigned char const hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            break;
    }
    if (i == length)
        return length;
    *invalid = i;  // the lead and the continuation bytes that fitted
    return 0;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t const at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t invalid = 0;
        std::size_t const valid = valid_sequence(bytes, &invalid);
        if (valid > 0) {
            out.append(bytes.substr(0, valid));
            bytes.remove_prefix(valid);
        } else {
            out.append(kReplacement);
            bytes.remove_prefix(invalid);
        }
    }
    return out;
}

std::string encode_launch_forward(std::string_view working_directory, std::vector<std::string> const& args)
{
    std::string payload = sanitize_utf8(working_directory);
    for (auto const& arg : args) {
        payload.push_back('\0');
        payload.append(sanitize_utf8(arg));
    }
    return payload;
}

std::optional<LaunchForward> decode_launch_forward(std::uint32_t format, std::string_view payload)
{
    char separator = '\0';
    if (format == kLaunchForwardFormat) {
        separator = '\0';
    } else if (format == kLaunchForwardLegacyFormat) {
        payload = payload.substr(0, payload.find('\0'));
        separator = '|';
    } else {
        return std::nullopt;
    }
    // The separators are ASCII, which sanitising leaves in place.
    std::string const text = sanitize_utf8(payload);
    auto const pieces = split(text, separator);
    LaunchForward forward;
    forward.working_directory = std::string(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i)
        forward.args.emplace_back(pieces[i]);
    return forward;
}

}  // namespace uvo::core
