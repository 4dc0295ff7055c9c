/*
 * Checks the rules for secondary windows, from the request to the place on screen. opens_popup
 * decides whether a request gets a window at all, popup_navigation then judges each address it
 * goes to, and popup_window_spec, popup_inner_size and popup_position settle its label, size and
 * place. The tests call these functions directly with plain values, so no window is created.
 */
#include <gtest/gtest.h>

#include <uvo/core/popups.h>

namespace uvo::core {
namespace {

TEST(Popups, OnlyAScriptDuringAUserActionOpensOne)
{
    auto const web = *url::parse("https://accounts.example/signin?x=1");
    auto const own = *url::parse("https://uvo.app/popup");
    auto const data = *url::parse("data:text/html,x");
    auto const file = *url::parse("file:///etc/passwd");
    auto const mail = *url::parse("mailto:a@b.example");
    auto const blank = *url::parse("about:blank");
    struct Case {
        NewWindowSource source;
        bool gesture;
        // Null stands for a request that names no address.
        url::Url const* target;
        bool expected;
    };
    // Script source, user gesture and acceptable target must all hold. A missing target is treated
    // like about:blank, and a link click is refused even with a gesture and the app's own address.
    Case const cases[] = {
        { NewWindowSource::Script, true, &web, true },
        { NewWindowSource::Script, true, &own, true },
        { NewWindowSource::Script, true, nullptr, true },
        { NewWindowSource::Script, true, &blank, true },
        { NewWindowSource::Script, false, &own, false },
        { NewWindowSource::Script, false, nullptr, false },
        { NewWindowSource::LinkClick, true, &own, false },
        { NewWindowSource::LinkClick, true, &web, false },
        { NewWindowSource::Script, true, &data, false },
        { NewWindowSource::Script, true, &file, false },
        { NewWindowSource::Script, true, &mail, false },
    };
    // The target is tested before href is called, since some rows hold null.
    for (auto const& c : cases)
        EXPECT_EQ(opens_popup(c.source, c.gesture, c.target), c.expected) << (c.target ? c.target->href() : "(blank)");
}

TEST(Popups, TheSecondaryWindowsPolicy)
{
    using A = shell::NavigationAction;
    struct Case {
        std::string_view target;
        shell::NavigationDecision expected;
    };
    // Web addresses and about:blank stay in the window, mailto and tel go outside with their full
    // address, and the rest is refused. about:config shows that about:blank is accepted as one
    // address and not for its scheme.
    Case const cases[] = {
        { "https://accounts.example/cb?code=1", { A::Stay, {} } },
        { "http://127.0.0.1:47816/", { A::Stay, {} } },
        { "about:blank", { A::Stay, {} } },
        { "mailto:a@b.example", { A::OpenOutside, "mailto:a@b.example" } },
        { "tel:+331", { A::OpenOutside, "tel:+331" } },
        { "about:config", { A::Refuse, {} } },
        { "file:///etc/passwd", { A::Refuse, {} } },
        { "data:text/html,x", { A::Refuse, {} } },
        { "javascript:alert(1)", { A::Refuse, {} } },
        { "uvo://auth?code=x", { A::Refuse, {} } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(popup_navigation(*url::parse(c.target)), c.expected) << c.target;
}

TEST(Popups, SpecIsNeverTheMainWindow)
{
    EXPECT_EQ(popup_label(1), "popup-1");
    auto const spec = popup_window_spec(popup_label(3), "main");
    EXPECT_EQ(spec.label, "popup-3");
    EXPECT_EQ(spec.opener, "main");
    // No script is set to run at document start in a popup.
    EXPECT_TRUE(spec.document_start_script.empty());
    EXPECT_EQ(spec.inner_size, (shell::Size { 800, 640 }));
    EXPECT_EQ(popup_navigation(*url::parse("file:///x")).action, shell::NavigationAction::Refuse);
}

TEST(Popups, TheOpenersSizeIsKeptAboveTheMinimum)
{
    struct Case {
        shell::Size requested;
        shell::Size expected;
    };
    // Width and height are settled separately: zero takes the default (800 or 640), a smaller
    // value is raised to 200 or 150, and there is no upper limit. So 640 × 0 becomes 640 × 640.
    Case const cases[] = {
        { { 500, 400 }, { 500, 400 } },
        { { 1200, 820 }, { 1200, 820 } },  // no size asked: the opener's
        { { 100, 100 }, { 200, 150 } },    // the engine's own floor is under ours
        { { 0, 0 }, { 800, 640 } },        // nothing said
        { { 640, 0 }, { 640, 640 } },
        { { 5000, 4000 }, { 5000, 4000 } },  // the work area cuts it, not this
    };
    for (auto const& c : cases)
        EXPECT_EQ(popup_inner_size(c.requested), c.expected) << c.requested.width << " × " << c.requested.height;
}

TEST(Popups, APlaceAskedForIsKeptWhollyInTheWorkArea)
{
    // Position first, then size: the area spans x from 100 to 2020 and y from 0 to 1040.
    WorkArea const area { { 100, 0 }, { 1920, 1040 } };  // a panel on the left
    shell::Size const inner { 500, 400 };                // 516 × 448 with its frame
    struct Case {
        shell::Position asked;
        std::optional<shell::Position> expected;
    };
    // The frame counts in the limit: the largest x is 2020 - 516 = 1504 and the largest y is 1040
    // - 448 = 592. Only 0, 0 together means that no place was asked; 0, 20 is a real request and
    // is moved right to x = 100.
    Case const cases[] = {
        { { 810, 300 }, shell::Position { 810, 300 } },
        { { 0, 0 }, std::nullopt },                      // no place asked
        { { 1900, 900 }, shell::Position { 1504, 592 } },  // past the right and bottom edges
        { { -300, 50 }, shell::Position { 100, 50 } },     // left of the area
        { { 0, 20 }, shell::Position { 100, 20 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(popup_position(c.asked, inner, area), c.expected) << c.asked.x << ", " << c.asked.y;
    // A window larger than the area keeps its top left corner in it.
    EXPECT_EQ(popup_position({ 500, 500 }, { 3000, 2000 }, area), (shell::Position { 100, 0 }));
}

}  // namespace
}  // namespace uvo::core
