// The host parser: IPv6 in brackets, opaque hosts of non-special schemes, and
// domains, which go through domain-to-ASCII (UTS #46 with the settings the
// URL Standard gives; idna.cpp) and then become IPv4
// addresses when their last label is a number.

#include "detail.h"

#include <uvo/utf8/utf8.h>

#include <uvo/url/url.h>

#include <array>
#include <memory>

namespace uvo::url {

namespace {

using detail::is_ascii_digit;
using detail::is_ascii_hex;

// The unexpected value converts to either result type used here, std::expected of a Host or of a
// string.
[[nodiscard]] std::unexpected<UrlError> fail(char const* reason)
{
    return std::unexpected(UrlError { reason });
}

[[nodiscard]] bool is_forbidden_host_code_point(unsigned char c)
{
    // "%" is not listed, which lets an opaque host keep its percent escapes; bytes from 0x80 up
    // are accepted too and get encoded later.
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

[[nodiscard]] bool is_forbidden_domain_code_point(unsigned char c)
{
    // Domains are checked after percent-decoding, so a "%" still there comes from a malformed or
    // doubly encoded escape, such as "%2541", and is refused.
    return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------

// Values above this are only ever compared against limits; saturating keeps a
// megabyte of digits from overflowing.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t { 1 } << 40;

// The IPv4 number parser: decimal, "0x" hex or leading-zero octal; an empty
// number after the prefix is 0.
[[nodiscard]] std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    // This is what makes an address with an empty part, such as "1..2", fail in parse_ipv4.
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    // A lone "0" is too short for either prefix and stays decimal. "0x" leaves no digits and gives
    // 0, while "08" is read as octal and fails on the 8.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (unsigned char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex(c))
            digit = static_cast<unsigned>(detail::hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        // The value is at most 2^40 before this step, so multiplying by 16 and adding 15 stays far
        // below 2^64. The saturated value still exceeds the largest limit in parse_ipv4, 2^32.
        value = value * radix + digit;
        if (value > kIpv4Saturated)
            value = kIpv4Saturated;
    }
    return value;
}

// Whether the host's last label (ignoring one trailing dot) is a number, in
// which case the host must be an IPv4 address.
[[nodiscard]] bool ends_in_a_number(std::string_view input)
{
    // One trailing dot is ignored ("1.2.3.4." is an address too).
    if (!input.empty() && input.back() == '.')
        input.remove_suffix(1);
    std::size_t const dot = input.rfind('.');
    std::string_view const last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (unsigned char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    // This catches hex labels such as "0x1f". An empty last label, as in "a..", gives no number,
    // so the host stays a domain.
    return parse_ipv4_number(last).has_value();
}

[[nodiscard]] std::expected<Host, UrlError> parse_ipv4(std::string_view input)
{
    std::array<std::uint64_t, 4> numbers {};
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.')
        input.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        std::size_t end = input.find('.', start);
        if (end == std::string_view::npos)
            end = input.size();
        // Tested before the part is stored, so a fifth part never reaches the four-element array.
        if (count == 4)
            return fail("invalid IPv4 address");
        auto const n = parse_ipv4_number(input.substr(start, end - start));
        if (!n)
            return fail("invalid IPv4 address");
        numbers[count++] = *n;
        if (end == input.size())
            break;
        start = end + 1;
    }
    // Every part but the last stands for a single byte. The loop above has stored at least one
    // part, so count - 1 below cannot wrap.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255)
            return fail("invalid IPv4 address");
    }
    // The last part fills all the bytes the others leave: the limit is 2^32 for one part, 2^16 for
    // three and 2^8 for four. In "192.0.513" the 513 covers two bytes, and the address is
    // 192.0.2.1.
    std::uint64_t const limit = std::uint64_t { 1 } << (8 * (5 - count));
    if (numbers[count - 1] >= limit)
        return fail("invalid IPv4 address");
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            text += '.';
    }
    return Host { HostKind::Ipv4, std::move(text) };
}

// --- IPv6 -------------------------------------------------------------------

[[nodiscard]] std::expected<Host, UrlError> parse_ipv6(std::string_view input)
{
    std::array<std::uint16_t, 8> address {};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reads past the end give -1, which no byte can equal, so the look-ahead below needs no bounds
    // checks.
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return fail("invalid IPv6 address");
        // The "::" counts as one zero piece, already 0 in the array; compress is the index of the
        // piece after it, where the zeros still missing are inserted later.
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != -1) {
        if (piece == 8)
            return fail("invalid IPv6 address");
        // The colon after a piece is consumed with that piece, so a colon found here is the second
        // of a "::". Only one "::" is allowed, as two would leave the length of each run open.
        if (at(p) == ':') {
            if (compress)
                return fail("invalid IPv6 address");
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four digits are taken; a fifth is neither a colon nor the end and fails further
        // down.
        while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(detail::hex_value(static_cast<unsigned char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0)
                return fail("invalid IPv6 address");
            // The digits were read as hex before the dot showed up, so go back and read them again
            // as decimal.
            p -= length;
            // Two pieces must still be free, so the IPv4 part can start at piece 6 at the latest.
            if (piece > 6)
                return fail("invalid IPv6 address");
            std::size_t numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                // A dot is required before each number but the first, and anything after the
                // fourth number fails.
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return fail("invalid IPv6 address");
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p))))
                    return fail("invalid IPv6 address");
                while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
                    unsigned const number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return fail("invalid IPv6 address");
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    // Checked after each digit, so the value never goes past 2559 and cannot
                    // overflow.
                    if (*ipv4_piece > 255)
                        return fail("invalid IPv6 address");
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return fail("invalid IPv6 address");
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end is refused ("1:"). In "1::" the second colon is still
            // there, and the next round reads it as the compression.
            if (at(p) == -1)
                return fail("invalid IPv6 address");
        } else if (at(p) != -1) {
            return fail("invalid IPv6 address");
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces read after the "::" to the end of the array, last one first, and the
        // zeros from there take their places. For "1::2", compress is 2 and piece is 3, so one
        // swap puts the 2 from index 2 into index 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        // Without a "::" all eight pieces must be written out.
        return fail("invalid IPv6 address");
    }

    // Serialise, compressing the first longest run of two or more zero pieces.
    std::optional<std::size_t> run_start;
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        // Starting from a length of 1 leaves a lone zero piece uncompressed, and the strict
        // comparison keeps the earlier of two equal runs: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (run_start == i) {
            // Any piece before the run has already written its own colon, so one more completes
            // the "::"; only a run at index 0 has to write both.
            text += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string hex;
        unsigned v = address[i];
        // The body runs at least once, so a zero piece outside the compressed run is written "0";
        // other pieces get no leading zeros.
        do {
            hex.insert(hex.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        text += hex;
        if (i != 7)
            text += ':';
    }
    text += ']';
    return Host { HostKind::Ipv6, std::move(text) };
}

// --- Opaque hosts -----------------------------------------------------------

[[nodiscard]] std::expected<Host, UrlError> parse_opaque_host(std::string_view input)
{
    for (unsigned char c : input) {
        if (is_forbidden_host_code_point(c))
            return fail("forbidden host code point");
    }
    std::string text;
    // C0Control does not hold "%", so existing escapes are copied as they are, while control and
    // non-ASCII bytes are encoded.
    detail::append_encoded(text, input, detail::EncodeSet::C0Control);
    // The kind is worked out before text is moved from in the return.
    HostKind const kind = text.empty() ? HostKind::Empty : HostKind::Opaque;
    return Host { kind, std::move(text) };
}

// --- Domains ----------------------------------------------------------------

// An ASCII domain is only lower-cased: its "xn--" labels are kept as they
// are, valid Punycode or not, which is what the shared URL test data expects
// ("xn--a" stays "xn--a"). Only a domain with non-ASCII code points goes
// through UTS #46, which then also checks its "xn--" labels.
[[nodiscard]] bool is_ascii(std::string_view domain)
{
    for (unsigned char c : domain) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain)
{
    std::string result;
    if (is_ascii(domain)) {
        result.reserve(domain.size());
        for (unsigned char c : domain)
            result += static_cast<char>(detail::ascii_lower(c));
    } else {
        // This path needs valid UTF-8 and fails on anything else; parse_host repairs its input
        // before calling.
        auto converted = detail::uts46_to_ascii(domain);
        if (!converted)
            return std::unexpected(converted.error());
        result = std::move(*converted);
    }
    // A non-empty domain can still end up empty here, when it consists only of code points that
    // the mapping ignores.
    if (result.empty())
        return fail("empty host");
    // The check runs on the result rather than the input, so it also covers ASCII characters that
    // the mapping brought in.
    for (unsigned char c : result) {
        if (is_forbidden_domain_code_point(c))
            return fail("forbidden domain code point");
    }
    return result;
}

std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque)
{
    // Brackets are handled before the split into opaque and special hosts, so IPv6 addresses are
    // accepted for both.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return fail("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // This comes before the empty check because an empty opaque host is valid and gives
    // HostKind::Empty, whereas an empty special host is an error.
    if (is_opaque)
        return parse_opaque_host(input);
    if (input.empty())
        return fail("empty host");
    // Decoding comes first so that "ex%61mple.com" and "example.com" give the same host. It can
    // yield invalid UTF-8, which is then replaced by U+FFFD.
    std::string decoded = detail::percent_decode(input);
    if (!utf8::is_valid(decoded))
        decoded = utf8::sanitize(decoded);
    auto ascii = domain_to_ascii(decoded);
    if (!ascii)
        return std::unexpected(ascii.error());
    if (ends_in_a_number(*ascii))
        return parse_ipv4(*ascii);
    return Host { HostKind::Domain, std::move(*ascii) };
}

}  // namespace uvo::url
