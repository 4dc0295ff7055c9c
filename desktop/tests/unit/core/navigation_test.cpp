#include <gtest/gtest.h>

#include "fake_shell.h"

#include <uvo/core/navigation.h>

namespace uvo::core {
namespace {

using shell::NavigationAction;

struct PolicyCase {
    std::string_view app;
    std::string_view target;
    NavigationAction action;
};

TEST(Navigation, FourTestsInOrder)
{
    PolicyCase const cases[] = {
        { "https://uvo.example", "about:blank", NavigationAction::Stay },
        { "https://uvo.example", "about:blank#x", NavigationAction::Refuse },
        { "https://uvo.example", "about:blank?x", NavigationAction::Refuse },
        { "https://uvo.example", "about:srcdoc", NavigationAction::Refuse },
        { "https://uvo.example/app", "https://uvo.example/other?q#f", NavigationAction::Stay },
        { "https://uvo.example", "https://user:pw@UVO.example:443/x", NavigationAction::Stay },
        { "https://uvo.example", "https://uvo.example:8443/", NavigationAction::OpenOutside },
        { "https://uvo.example", "http://uvo.example/", NavigationAction::OpenOutside },
        { "http://127.0.0.1:5173", "http://127.0.0.1:5173/x", NavigationAction::Stay },
        { "http://127.0.0.1:5173", "http://127.0.0.1/x", NavigationAction::OpenOutside },
        { "https://uvo.example", "https://ailleurs.example/", NavigationAction::OpenOutside },
        { "https://uvo.example", "mailto:a@b.example", NavigationAction::OpenOutside },
        { "https://uvo.example", "tel:+33100000000", NavigationAction::OpenOutside },
        { "https://uvo.example", "uvo://auth?code=abcdefgh", NavigationAction::Refuse },
        { "https://uvo.example", "file:///etc/passwd", NavigationAction::Refuse },
        { "https://uvo.example", "javascript:alert(1)", NavigationAction::Refuse },
        { "https://uvo.example", "data:text/html,x", NavigationAction::Refuse },
        { "https://uvo.example", "ftp://uvo.example/", NavigationAction::Refuse },
        // Content the app's page made is of the blob scheme, not the app's:
        // at the top level it would replace the app's page.
        { "https://uvo.example", "blob:https://uvo.example/5f0c1c7e", NavigationAction::Refuse },
        { "http://127.0.0.1:5173", "blob:http://127.0.0.1:5173/5f0c1c7e", NavigationAction::Refuse },
        { "https://uvo.example", "blob:https://ailleurs.example/5f0c1c7e", NavigationAction::Refuse },
        // Non-special schemes: hosts compare exactly, absent hosts are equal.
        { "sc://Host/a", "sc://Host/b", NavigationAction::Stay },
        { "sc://Host/a", "sc://host/b", NavigationAction::Refuse },
        { "sc:/a", "sc:/b", NavigationAction::Stay },
        { "sc://host/a", "sc:/b", NavigationAction::Refuse },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " → " + std::string(c.target));
        auto app = url::parse(c.app);
        auto target = url::parse(c.target);
        ASSERT_TRUE(app && target);
        auto const decision = allow_navigation(*app, *target);
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.url_text, c.action == NavigationAction::OpenOutside ? target->href() : "");
    }
}

TEST(Navigation, NewWindowsAndErrorPages)
{
    struct Case {
        std::string_view target;
        NavigationAction new_window;
        bool error_page;
    };
    Case const cases[] = {
        { "https://uvo.example/autre", NavigationAction::Stay, true },
        { "https://UVO.example:443/x#y", NavigationAction::Stay, true },
        { "about:blank", NavigationAction::Refuse, false },
        { "https://ailleurs.example/", NavigationAction::OpenOutside, false },
        { "https://uvo.example:8443/", NavigationAction::OpenOutside, false },
        { "mailto:a@b.example", NavigationAction::OpenOutside, false },
        { "uvo://auth?code=abcdefgh", NavigationAction::Refuse, false },
        { "data:text/html,x", NavigationAction::Refuse, false },
        { "blob:https://uvo.example/5f0c1c7e", NavigationAction::Refuse, false },
    };
    auto app = url::parse("https://uvo.example/app");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        auto target = url::parse(c.target);
        ASSERT_TRUE(target);
        EXPECT_EQ(allow_new_window(*app, *target).action, c.new_window);
        EXPECT_EQ(shows_error_page(*app, *target), c.error_page);
    }
}

TEST(Navigation, OpenOutsideHandsTheFullTextToTheOpenerOnce)
{
    testing::FakeApp app;
    auto app_address = url::parse("https://uvo.example");
    auto target = url::parse("https://ailleurs.example/a?b=c#d");
    ASSERT_TRUE(app_address && target);
    EXPECT_FALSE(apply_navigation(app, allow_navigation(*app_address, *target)));
    EXPECT_EQ(app.log.calls, (std::vector<std::string> { "opener.open https://ailleurs.example/a?b=c#d" }));

    app.log.clear();
    app.opener_service.failing = { "open" };
    EXPECT_FALSE(apply_navigation(app, { NavigationAction::OpenOutside, "mailto:x@y.example" })) << "a failed opener still cancels";

    app.log.clear();
    EXPECT_TRUE(apply_navigation(app, { NavigationAction::Stay, {} }));
    EXPECT_FALSE(apply_navigation(app, { NavigationAction::Refuse, {} }));
    EXPECT_TRUE(app.log.calls.empty());
}

}  // namespace
}  // namespace uvo::core
