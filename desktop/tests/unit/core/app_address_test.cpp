#include <gtest/gtest.h>

#include <uvo/core/app_address.h>
#include <uvo/core/fatal.h>

namespace uvo::core {
namespace {

struct AddressCase {
    std::string_view build_text;
    std::string_view href;
    std::string_view origin;
    std::string_view sign_in;  // with the code "abcdefgh~"
};

TEST(AppAddress, DerivedValues)
{
    AddressCase const cases[] = {
        { "https://uvo.example", "https://uvo.example/", "https://uvo.example", "https://uvo.example/connexion-bureau?code=abcdefgh%7E" },
        { "https://uvo.example:443/", "https://uvo.example/", "https://uvo.example", "https://uvo.example/connexion-bureau?code=abcdefgh%7E" },
        { "http://127.0.0.1:5173", "http://127.0.0.1:5173/", "http://127.0.0.1:5173", "http://127.0.0.1:5173/connexion-bureau?code=abcdefgh%7E" },
        { "HTTPS://UVO.Example/app/x?q=1#frag", "https://uvo.example/app/x?q=1#frag", "https://uvo.example", "https://uvo.example/connexion-bureau?code=abcdefgh%7E" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.build_text);
        auto address = parse_app_url(c.build_text);
        ASSERT_TRUE(address) << address.error().message;
        EXPECT_EQ(address->href(), c.href);
        EXPECT_EQ(origin_text(*address), c.origin);
        auto sign_in = sign_in_address(*address, "abcdefgh~");
        ASSERT_TRUE(sign_in) << sign_in.error().message;
        EXPECT_EQ(sign_in->href(), c.sign_in);
    }
}

TEST(AppAddress, OpaqueOriginIsNull)
{
    auto address = parse_app_url("data:text/plain,uvo");
    ASSERT_TRUE(address);
    EXPECT_EQ(origin_text(*address), "null");
    EXPECT_FALSE(sign_in_address(*address, "abcdefgh")) << "an opaque path cannot serve as a base";
}

TEST(AppAddress, RelativeTextIsRefused)
{
    auto address = parse_app_url("uvo.example/app");
    ASSERT_FALSE(address);
    EXPECT_FALSE(address.error().message.empty());
}

}  // namespace
}  // namespace uvo::core
