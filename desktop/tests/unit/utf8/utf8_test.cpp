#include <uvo/utf8/utf8.h>

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

std::string const kFffd = "\xEF\xBF\xBD";

TEST(Utf8, SanitizesEachMaximalInvalidSubpart)
{
    struct {
        std::string in, out;
    } const cases[] = {
        { "plain ascii", "plain ascii" },
        { "é€😀", "é€😀" },
        { "a\xFF" "b", "a" + kFffd + "b" },
        { "\x80", kFffd },
        { "\xE2\x82", kFffd },                       // truncated at the end: one replacement
        { "\xE2\x82x", kFffd + "x" },                 // truncated before ASCII
        { "\xF0\x9F\x98", kFffd },
        { "\xC0\x80", kFffd + kFffd },                // overlong: C0 never starts a sequence
        { "\xE0\x80\x80", kFffd + kFffd + kFffd },    // overlong three-byte form
        { "\xED\xA0\x80", kFffd + kFffd + kFffd },    // surrogate
        { "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd },  // above U+10FFFF
        { "\xF5", kFffd },
        { "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF" },   // U+10FFFF is valid
        { "a\0b"s, "a\0b"s },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(uvo::utf8::sanitize(c.in), c.out);
        EXPECT_EQ(uvo::utf8::is_valid(c.in), c.in == c.out);
        EXPECT_TRUE(uvo::utf8::is_valid(c.out));
    }
}

}  // namespace
