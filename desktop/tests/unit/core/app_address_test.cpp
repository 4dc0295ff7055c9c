#include <gtest/gtest.h>

#include <uvo/core/app_address.h>
#include <uvo/core/fatal.h>

namespace uvo::core {
namespace {

// The one rule of "the app's own page". The rules it replaced differed: the
// navigation policy's compared the address's own scheme, host and port (a
// blob: address of the app was foreign to it, an "sc://h" address of its own
// origin), the download and permission rules compared URL Standard origins.
TEST(AppAddress, IsAppOriginIsTheUrlStandardsOrigin)
{
    struct Case {
        std::string_view app;
        std::string_view target;
        bool same;
    };
    Case const cases[] = {
        { "https://uvo.example/app", "https://uvo.example/other?q#f", true },
        { "https://uvo.example", "https://user:pw@UVO.example:443/x", true },
        { "https://uvo.example", "blob:https://uvo.example/5f0c1c7e", true },  // was foreign to the navigation policy
        { "https://uvo.example", "blob:https://ailleurs.example/5f0c1c7e", false },
        { "https://uvo.example", "blob:null/5f0c1c7e", false },
        { "https://uvo.example", "https://uvo.example:8443/", false },
        { "https://uvo.example", "http://uvo.example/", false },
        { "https://uvo.example", "wss://uvo.example/", false },
        { "https://uvo.example", "data:text/html,x", false },
        { "https://uvo.example", "about:blank", false },
        { "https://uvo.example", "file:///etc/passwd", false },
        { "http://127.0.0.1:5173", "http://127.0.0.1:5173/x", true },
        { "http://127.0.0.1:5173", "http://localhost:5173/x", false },
        { "sc://host/a", "sc://host/b", false },  // opaque: was the navigation policy's own origin
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " ~ " + std::string(c.target));
        auto app = url::parse(c.app);
        auto target = url::parse(c.target);
        ASSERT_TRUE(app && target);
        EXPECT_EQ(is_app_origin(*app, *target), c.same);
    }
}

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
