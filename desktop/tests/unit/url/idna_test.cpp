// The pieces of domain-to-ASCII on their own: NFC against Unicode's own
// normalisation test file (from the same database as the tables), Punycode
// against RFC 3492's samples and the reference implementation's limits, and
// the processing's choices that the shared URL data does not pin down.

#include "idna.h"

#include <uvo/url/url.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>

namespace {

using uvo::url::detail::punycode_decode;
using uvo::url::detail::punycode_encode;
using uvo::url::detail::to_nfc;

[[nodiscard]] std::u32string sequence(nlohmann::json const& hex_list)
{
    std::u32string out;
    for (auto const& hex : hex_list)
        out += static_cast<char32_t>(std::stoul(hex.get<std::string>(), nullptr, 16));
    return out;
}

[[nodiscard]] std::string describe(std::u32string const& text)
{
    std::string out;
    for (char32_t c : text) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
        out += buffer;
    }
    return out;
}

// NormalizationTest.txt: for every line, c2 == NFC(c1) == NFC(c2) == NFC(c3)
// and c4 == NFC(c4) == NFC(c5); every code point that part 1 does not list
// is its own NFC.
TEST(UrlIdna, NfcPassesUnicodesNormalizationTest)
{
    std::ifstream in(std::string(UVO_UCD_DIR) + "/NormalizationTest.json", std::ios::binary);
    ASSERT_TRUE(in) << "missing " << UVO_UCD_DIR << "/NormalizationTest.json";
    nlohmann::json const data = nlohmann::json::parse(in);
    std::set<char32_t> part1;
    bool in_part1 = false;
    int lines = 0;
    int failures = 0;
    for (auto const& line : data["NormalizationTest"]) {
        std::string const first = line["sourceSequence"][0].get<std::string>();
        if (first.starts_with("@Part")) {
            in_part1 = first == "@Part1";
            continue;
        }
        std::u32string const c1 = sequence(line["sourceSequence"]);
        std::u32string const c2 = sequence(line["NFCSequence"]);
        std::u32string const c3 = sequence(line["NFDSequence"]);
        std::u32string const c4 = sequence(line["NFKCSequence"]);
        std::u32string const c5 = sequence(line["NFKDSequence"]);
        if (in_part1)
            part1.insert(c1[0]);
        ++lines;
        for (auto const& [input, want] : { std::pair { c1, c2 }, { c2, c2 }, { c3, c2 }, { c4, c4 }, { c5, c4 } }) {
            std::u32string const got = to_nfc(input);
            if (got != want && ++failures <= 10)
                ADD_FAILURE() << "NFC(" << describe(input) << ") = " << describe(got) << ", want " << describe(want);
        }
    }
    EXPECT_GT(lines, 15000);
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || part1.contains(c))
            continue;
        std::u32string const one(1, c);
        if (to_nfc(one) != one && ++failures <= 10)
            ADD_FAILURE() << "NFC(" << describe(one) << ") = " << describe(to_nfc(one));
    }
    EXPECT_EQ(failures, 0);
}

TEST(UrlIdna, PunycodeBothWays)
{
    struct Case {
        std::u32string text;
        std::string encoded;
    };
    Case const cases[] = {
        { U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye" },  // RFC 3492, 7.1 (B)
        { U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b" },  // 7.1 (L)
        { U"-> $1.00 <-", "-> $1.00 <--" },  // 7.1 (S): basic code points only
        { U"b\u00FCcher", "bcher-kva" },
        { U"\u00DF", "zca" },
        { U"\U0001F600a", "a-iv3s" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(punycode_encode(c.text).value_or("<failed>"), c.encoded) << describe(c.text);
        std::u32string const encoded(c.encoded.begin(), c.encoded.end());
        EXPECT_EQ(describe(punycode_decode(encoded).value_or(U"<failed>")), describe(c.text)) << c.encoded;
    }
    // Decoding: upper-case digits count, a delimiter alone is no digit, and a
    // counter past 2^31 - 1 or a code point past U+10FFFF fails, as in the
    // reference implementation.
    EXPECT_EQ(describe(punycode_decode(U"LS8H").value_or(U"")), "1F4A9");
    EXPECT_EQ(describe(punycode_decode(U"abc-").value_or(U"")), "0061 0062 0063");
    for (std::u32string_view bad : { U"-a", U"ab-ab-9", U"9999999", U"99999999", U"99999999999", U"a\u00E9" })
        EXPECT_FALSE(punycode_decode(bad).has_value()) << describe(std::u32string(bad));
    // Encoding: a label's first delta grows with every basic code point before
    // it; past 2^31 - 1 the label fails, as in the reference implementation,
    // which encodes 1926 basic code points and U+10FFFF in 1935 characters and
    // refuses 1927.
    EXPECT_EQ(punycode_encode(std::u32string(1926, U'a') + U'\U0010FFFF').value_or("").size(), 1935U);
    EXPECT_FALSE(punycode_encode(std::u32string(1927, U'a') + U'\U0010FFFF').has_value());

    // Labels on both sides of the length where the encoder changes method
    // give what the reference implementation gives (its output's length and
    // FNV-1a hash).
    auto fnv1a = [](std::string const& text) {
        std::uint32_t hash = 0x811C9DC5;
        for (unsigned char c : text)
            hash = (hash ^ c) * 0x01000193;
        return hash;
    };
    struct Sized {
        std::size_t length;
        std::size_t encoded_length;
        std::uint32_t hash;
    };
    for (Sized const& c : { Sized { 255, 697, 0xCAE27CCA }, Sized { 256, 700, 0x1B1AF80A }, Sized { 300, 821, 0x18F80EF2 },
                            Sized { 3000, 7997, 0x81B0978D } }) {
        std::u32string label;
        for (std::size_t i = 0; i < c.length; ++i)
            label += i % 11 == 0 ? static_cast<char32_t>('a' + i % 26) : static_cast<char32_t>(0x4E00 + (i * 7919) % 5000);
        std::string const encoded = punycode_encode(label).value_or("");
        EXPECT_EQ(encoded.size(), c.encoded_length) << c.length;
        EXPECT_EQ(fnv1a(encoded), c.hash) << c.length;
        EXPECT_EQ(punycode_decode(std::u32string(encoded.begin(), encoded.end())), label) << c.length;
    }

    // Long labels of many distinct code points both ways: the same text back
    // (and each direction in n log n, not n squared).
    std::u32string distinct;
    for (char32_t c = 0x10000; c < 0x10000 + 70000; ++c)
        distinct += c;
    auto const encoded = punycode_encode(distinct);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(punycode_decode(std::u32string(encoded->begin(), encoded->end())), distinct);
    EXPECT_EQ(punycode_encode(distinct.substr(0, 3000)).value_or("").size(), 8119U);  // as the reference gives
}

TEST(UrlIdna, ProcessingChoices)
{
    struct Case {
        char const* input;
        char const* output;  // nullptr: fails
    };
    Case const cases[] = {
        { "fa\xC3\x9F.de", "xn--fa-hia.de" },  // deviations are kept (nontransitional)
        { "\xCF\x82.gr", "xn--3xa.gr" },  // final sigma
        { "a\xE2\x80\x8C\xD8\xA8.com", nullptr },  // ZWNJ without joining context
        { "\xD8\xA8\xE2\x80\x8C\xD8\xA8.com", "xn--ngba799q.com" },  // ZWNJ between two dual-joining letters
        { "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D.in", "xn--11b6iy14e.in" },  // ZWJ after a virama
        { "\xEF\xBC\xA1\xEF\xBD\x82\xEF\xBC\x8E\xEF\xBD\x83", "ab.c" },  // full-width letters and full stop
        { "e\xCC\x81.fr", "xn--9ca.fr" },  // composed by NFC
        { "\xCC\x81" "a.fr", nullptr },  // a leading mark
        { "\xD7\x90.1a", nullptr },  // Bidi domain: "1a" breaks rule 1
        { "\xD7\x90\xD7\x91.com", "xn--4dbc.com" },
        { "xn--zca.\xC3\xBC", "xn--zca.xn--tda" },  // an xn-- label decoded, checked and encoded again
        { "xn--abc-.\xC3\xBC", nullptr },  // decodes to ASCII only
        { "xn--.\xC3\xBC", nullptr },  // decodes to nothing
        { "\xE2\x92\x88.\xC3\xBC", nullptr },  // a disallowed code point
        { "a\xC2\xAD" "b.\xC3\xBC", "ab.xn--tda" },  // an ignored one
    };
    for (auto const& c : cases) {
        auto const got = uvo::url::domain_to_ascii(c.input);
        if (c.output == nullptr)
            EXPECT_FALSE(got.has_value()) << c.input << " -> " << got.value_or("");
        else
            EXPECT_EQ(got.value_or("<failed>"), c.output) << c.input;
    }
}

}  // namespace
