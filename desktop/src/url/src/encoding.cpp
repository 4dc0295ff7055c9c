// Percent-encoding, UTF-8 repair and the application/x-www-form-urlencoded
// rules.

#include "detail.h"

#include <uvo/utf8/utf8.h>

#include <uvo/url/url.h>

#include <array>

namespace uvo::url {

namespace detail {

namespace {

// The ASCII members of each set, on top of the C0 controls and every byte
// above 0x7E, which all sets hold.
constexpr std::string_view ascii_members(EncodeSet set)
{
    // "%" is a member of Component and FormUrlencoded only, so the other sets leave an escape such
    // as "%41" as it stands instead of encoding it twice. The apostrophe is in SpecialQuery and
    // FormUrlencoded only.
    switch (set) {
    case EncodeSet::C0Control:
        return "";
    case EncodeSet::Fragment:
        return " \"<>`";
    case EncodeSet::Query:
        return " \"#<>";
    case EncodeSet::SpecialQuery:
        return " \"#<>'";
    case EncodeSet::Path:
        return " \"#<>?^`{}";
    case EncodeSet::Userinfo:
        return " \"#<>?^`{}/:;=@[\\]|";
    case EncodeSet::Component:
        return " \"#<>?^`{}/:;=@[\\]|$%&+,";
    case EncodeSet::FormUrlencoded:
        return " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~";
    }
    return "";
}

// One bit per set for each ASCII byte.
constexpr std::array<std::uint8_t, 128> make_set_table()
{
    std::array<std::uint8_t, 128> table {};
    for (int s = 0; s <= static_cast<int>(EncodeSet::FormUrlencoded); ++s) {
        // The bit position is the enumerator's value, and eight sets fill the eight bits exactly;
        // a ninth would need a wider element type. "#", for instance, is in every set from Query
        // on, bits 2 to 7, so its entry is 0xFC.
        auto const bit = static_cast<std::uint8_t>(1u << s);
        for (unsigned c = 0; c < 0x20; ++c)
            table[c] |= bit;
        table[0x7F] |= bit;
        for (unsigned char c : ascii_members(static_cast<EncodeSet>(s)))
            table[c] |= bit;
    }
    return table;
}

constexpr auto s_set_table = make_set_table();

constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set)
{
    // This test has to come before the look-up, since the table stops at 0x7F.
    if (byte >= 0x7F)
        return true;
    return (s_set_table[byte] >> static_cast<int>(set)) & 1u;
}

void append_encoded(std::string& out, unsigned char byte, EncodeSet set)
{
    if (in_encode_set(byte, set)) {
        out += '%';
        out += kHexUpper[byte >> 4];
        out += kHexUpper[byte & 0xF];
    } else {
        out += static_cast<char>(byte);
    }
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set)
{
    for (unsigned char c : bytes)
        append_encoded(out, c, set);
}

std::string percent_decode(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto const c = static_cast<unsigned char>(input[i]);
        // Both digits must lie inside the input, so a "%4" at the end is copied unchanged.
        if (c == '%' && i + 2 < input.size() && is_ascii_hex(static_cast<unsigned char>(input[i + 1]))
            && is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16
                                     + hex_value(static_cast<unsigned char>(input[i + 2])));
            // The decoded byte is not looked at again: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace detail

FormPairs parse_form_urlencoded(std::string_view input)
{
    FormPairs pairs;
    auto decode = [](std::string_view raw) {
        std::string plus_to_space(raw);
        for (char& c : plus_to_space) {
            // Pluses are replaced before percent-decoding, so that an encoded "%2B" still comes
            // out as a real "+".
            if (c == '+')
                c = ' ';
        }
        // Sanitising comes last because decoding can itself produce invalid UTF-8, as "%FF" does.
        return utf8::sanitize(detail::percent_decode(plus_to_space));
    };
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. With start equal to the size
    // (empty input, or "a&"), substr gives an empty piece, which is skipped.
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos)
            end = input.size();
        std::string_view const piece = input.substr(start, end - start);
        if (!piece.empty()) {
            std::size_t const eq = piece.find('=');
            // Without "=", eq is npos and the whole piece is the name: "a" gives ("a", ""), while
            // "a=b=c" gives ("a", "b=c").
            std::string_view const name = piece.substr(0, eq);
            std::string_view const value = eq == std::string_view::npos ? std::string_view {} : piece.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        start = end + 1;
    }
    return pairs;
}

std::string serialize_form_urlencoded(FormPairs const& pairs)
{
    std::string out;
    auto append = [&](std::string_view text) {
        // Names and values are scalar-value strings: repair them first.
        std::string const clean = utf8::is_valid(text) ? std::string(text) : utf8::sanitize(text);
        for (unsigned char c : clean) {
            // A space becomes "+" and a literal plus is encoded, so the two stay distinct: "a b+c"
            // is written "a+b%2Bc".
            if (c == ' ')
                out += '+';
            else
                detail::append_encoded(out, c, detail::EncodeSet::FormUrlencoded);
        }
    };
    bool first = true;
    for (auto const& [name, value] : pairs) {
        if (!first)
            out += '&';
        first = false;
        append(name);
        // The "=" is written even for an empty value, so a pair of two empty strings gives "=",
        // which parses back to the same pair.
        out += '=';
        append(value);
    }
    return out;
}

}  // namespace uvo::url
