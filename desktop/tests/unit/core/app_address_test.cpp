#include <gtest/gtest.h>

#include <uvo/core/app_address.h>
#include <uvo/core/fatal.h>

namespace uvo::core {
namespace {

// Two tests of "the app's": where a window goes compares the address itself,
// what the page makes or asks compares URL Standard origins. They differ on
// a blob: address of the app (its origin is the app's, its scheme is blob)
// and on non-special schemes (an opaque origin is of none).
TEST(AppAddress, SchemeHostPortAndUrlStandardOrigin)
{
    struct Case {
        std::string_view app;
        std::string_view target;
        bool same_scheme_host_port;
        bool same_origin;
    };
    Case const cases[] = {
        { "https://uvo.example/app", "https://uvo.example/other?q#f", true, true },
        { "https://uvo.example", "https://user:pw@UVO.example:443/x", true, true },
        { "https://uvo.example", "blob:https://uvo.example/5f0c1c7e", false, true },
        { "https://uvo.example", "blob:https://ailleurs.example/5f0c1c7e", false, false },
        { "https://uvo.example", "blob:null/5f0c1c7e", false, false },
        { "https://uvo.example", "https://uvo.example:8443/", false, false },
        { "https://uvo.example", "http://uvo.example/", false, false },
        { "https://uvo.example", "wss://uvo.example/", false, false },
        { "https://uvo.example", "data:text/html,x", false, false },
        { "https://uvo.example", "about:blank", false, false },
        { "https://uvo.example", "file:///etc/passwd", false, false },
        { "http://127.0.0.1:5173", "http://127.0.0.1:5173/x", true, true },
        { "http://127.0.0.1:5173", "http://127.0.0.1:80/x", false, false },
        { "http://127.0.0.1:5173", "http://localhost:5173/x", false, false },
        { "sc://host/a", "sc://host/b", true, false },
        { "sc://Host/a", "sc://host/b", false, false },
        { "sc:/a", "sc:/b", true, false },
        { "sc://host/a", "sc:/b", false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " ~ " + std::string(c.target));
        auto app = url::parse(c.app);
        auto target = url::parse(c.target);
        ASSERT_TRUE(app && target);
        EXPECT_EQ(same_scheme_host_port_as_app(*app, *target), c.same_scheme_host_port);
        EXPECT_EQ(same_origin_as_app(*app, *target), c.same_origin);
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
