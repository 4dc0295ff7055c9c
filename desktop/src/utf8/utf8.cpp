#include <uvo/utf8/utf8.h>

#include <cstddef>

namespace uvo::utf8 {

namespace {

// One step of the decoder at the start of `s`: the length of the valid
// sequence there, or 0 with `bad` set to the length of the maximal subpart
// to replace by one U+FFFD.
std::size_t step(std::string_view s, std::size_t& bad)
{
    auto const b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char lower = 0x80;  // range of the second byte
    unsigned char upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            lower = 0xA0;  // no overlong forms
        if (b0 == 0xED)
            upper = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            lower = 0x90;
        if (b0 == 0xF4)
            upper = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < length && i < s.size(); ++i) {
        auto const b = static_cast<unsigned char>(s[i]);
        if (b < lower || b > upper)
            break;
        lower = 0x80;
        upper = 0xBF;
    }
    if (i == length)
        return length;
    bad = i;  // the lead and the continuation bytes that fitted
    return 0;
}

}  // namespace

bool is_valid(std::string_view bytes)
{
    while (!bytes.empty()) {
        std::size_t bad = 0;
        std::size_t const valid = step(bytes, bad);
        if (valid == 0)
            return false;
        bytes.remove_prefix(valid);
    }
    return true;
}

std::string sanitize(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t bad = 0;
        std::size_t const valid = step(bytes, bad);
        if (valid > 0) {
            out.append(bytes.substr(0, valid));
            bytes.remove_prefix(valid);
        } else {
            out.append(kReplacement);
            bytes.remove_prefix(bad);
        }
    }
    return out;
}

}  // namespace uvo::utf8
