#include <uvo/core/launch_forward.h>
#include <uvo/utf8/utf8.h>

#include <gtest/gtest.h>

#include <random>

using namespace std::string_literals;
using uvo::core::decode_launch_forward;
using uvo::core::encode_launch_forward;
using uvo::core::LaunchForward;
using uvo::utf8::sanitize;

namespace {

std::string const kFffd = "\xEF\xBF\xBD";

struct DecodeCase {
    char const* name;
    std::uint32_t format;
    std::string payload;
    std::optional<LaunchForward> expected;
};

TEST(LaunchForward, DecodesBothFormatsKeepingEmptyPieces)
{
    DecodeCase const cases[] = {
        { "empty 1543", 1543, "", LaunchForward { "", {} } },
        { "directory only", 1543, "/home/a", LaunchForward { "/home/a", {} } },
        { "usual", 1543, "/home/a\0/usr/bin/uvo\0uvo://auth?code=x"s, LaunchForward { "/home/a", { "/usr/bin/uvo", "uvo://auth?code=x" } } },
        { "empty pieces kept", 1543, "\0\0x\0"s, LaunchForward { "", { "", "x", "" } } },
        { "bar is plain text in 1543", 1543, "/w\0/bin/uvo\0a|b"s, LaunchForward { "/w", { "/bin/uvo", "a|b" } } },
        { "invalid UTF-8 replaced", 1543, "/w\xFF\0\xC3"s, LaunchForward { "/w" + kFffd, { kFffd } } },
        { "1542 split at bars", 1542, "/w|/bin/uvo|a", LaunchForward { "/w", { "/bin/uvo", "a" } } },
        { "1542 ends at first NUL", 1542, "/w|x\0|ignored"s, LaunchForward { "/w", { "x" } } },
        { "1542 empty pieces kept", 1542, "||", LaunchForward { "", { "", "" } } },
        { "1542 empty", 1542, "\0abc"s, LaunchForward { "", {} } },
        { "other format", 1544, "/w\0x"s, std::nullopt },
        { "zero format", 0, "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode_launch_forward(c.format, c.payload), c.expected) << c.name;
}

TEST(LaunchForward, EncodesDirectoryThenNulAndEachArgument)
{
    EXPECT_EQ(encode_launch_forward("/home/a", { "/usr/bin/uvo", "a|b", "" }), "/home/a\0/usr/bin/uvo\0a|b\0"s);
    EXPECT_EQ(encode_launch_forward("", {}), "");
    EXPECT_EQ(encode_launch_forward("", { "" }), "\0"s);
    EXPECT_EQ(encode_launch_forward("/\xC0\xAF", { "\xED\xA0\x80" }), "/" + kFffd + kFffd + "\0"s + kFffd + kFffd + kFffd);
}

TEST(LaunchForward, RoundTripsArbitraryBytes)
{
    std::mt19937 random(1543);
    auto const text = [&] {
        std::string s(random() % 12, ' ');
        for (auto& c : s) {
            // Mostly lead and continuation bytes, so that sequences are often almost valid.
            unsigned const pick = random() % 4;
            c = static_cast<char>(pick == 0 ? 1 + random() % 0x7F : 0x80 + random() % 0x80);
        }
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string const directory = text();
        std::vector<std::string> args(random() % 5);
        for (auto& arg : args)
            arg = text();
        auto const decoded = decode_launch_forward(uvo::core::kLaunchForwardFormat, encode_launch_forward(directory, args));
        ASSERT_TRUE(decoded);
        LaunchForward expected { sanitize(directory), {} };
        for (auto const& arg : args)
            expected.args.push_back(sanitize(arg));
        ASSERT_EQ(*decoded, expected) << "round " << round;
        ASSERT_EQ(sanitize(decoded->working_directory), decoded->working_directory);
    }
}

}  // namespace
