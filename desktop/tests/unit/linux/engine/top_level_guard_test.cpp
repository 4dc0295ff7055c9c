#include "top_level_guard.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace uvo::linux_backend {
namespace {

TEST(HeldAddresses, TakesEachHeldAddressOnceWhateverItsFragment)
{
    HeldAddresses held;
    held.hold("http://other/a#top");
    held.hold("http://other/b");
    EXPECT_EQ(held.take("http://other/c"), std::nullopt) << "never held";
    EXPECT_EQ(held.take("http://other/a"), "http://other/a#top") << "a request carries no fragment";
    EXPECT_EQ(held.take("http://other/a"), std::nullopt) << "decided once";
    EXPECT_EQ(held.take("http://other/b#x"), "http://other/b");
    EXPECT_TRUE(held.empty());
}

TEST(HeldAddresses, ForgetsTheOldestBeyondItsCapacity)
{
    HeldAddresses held;
    for (std::size_t i = 0; i <= HeldAddresses::kCapacity; ++i)
        held.hold("http://other/" + std::to_string(i));
    EXPECT_EQ(held.size(), HeldAddresses::kCapacity);
    EXPECT_EQ(held.take("http://other/0"), std::nullopt);
    EXPECT_TRUE(held.take("http://other/" + std::to_string(HeldAddresses::kCapacity)).has_value());
}

struct RequestCase {
    char const* name;
    RequestFacts facts;
    bool main_frame;
};

TEST(MainFrameDocument, ToldFromTheRestByThePageAddress)
{
    std::optional<std::string_view> const none;
    std::vector<RequestCase> const cases {
        { "a load's first request", { "http://other/x", "http://other/x", none, "document" }, true },
        { "without fetch metadata (not a trustworthy target)", { "http://other/x", "http://other/x", none, none }, true },
        { "the page's fragment plays no part", { "http://other/x", "http://other/x#part", none, none }, true },
        { "a redirect's request", { "http://other/x", "http://app/redirect", "http://app/redirect", "document" }, true },
        { "a sub-frame of the page", { "http://other/x", "http://app/", none, "iframe" }, false },
        { "a sub-frame without fetch metadata", { "http://other/x", "http://app/", none, none }, false },
        { "a sub-frame's redirect", { "http://other/x", "http://app/", "http://app/redirect", none }, false },
        { "a sub-frame at the page's own address", { "http://other/x", "http://other/x", none, "iframe" }, false },
        { "a script's fetch of the page's address", { "http://other/x", "http://other/x", none, "empty" }, false },
        { "no page address yet", { "http://other/x", "", none, none }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_main_frame_document(c.facts), c.main_frame) << c.name;
}

}  // namespace
}  // namespace uvo::linux_backend
