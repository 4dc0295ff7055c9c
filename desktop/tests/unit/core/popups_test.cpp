#include <gtest/gtest.h>

#include <uvo/core/popups.h>

namespace uvo::core {
namespace {

url::Url const kApp = *url::parse("https://uvo.app/");

TEST(Popups, OnlyAScriptDuringAUserActionOpensOne)
{
    auto const web = *url::parse("https://accounts.example/signin?x=1");
    auto const own = *url::parse("https://uvo.app/popup");
    auto const data = *url::parse("data:text/html,x");
    auto const file = *url::parse("file:///etc/passwd");
    auto const mail = *url::parse("mailto:a@b.example");
    auto const blank = *url::parse("about:blank");
    auto const plain = *url::parse("http://accounts.example/signin");
    struct Case {
        NewWindowSource source;
        bool gesture;
        url::Url const* target;
        bool expected;
    };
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
        { NewWindowSource::Script, true, &plain, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(opens_popup(kApp, c.source, c.gesture, c.target), c.expected) << (c.target ? c.target->href() : "(blank)");
}

TEST(Popups, TheSecondaryWindowsPolicy)
{
    using A = shell::NavigationAction;
    struct Case {
        std::string_view target;
        shell::NavigationDecision expected;
    };
    Case const cases[] = {
        { "https://accounts.example/cb?code=1", { A::Stay, {} } },
        // Plain http stays for the app's own pages alone.
        { "http://127.0.0.1:47816/", { A::OpenOutside, "http://127.0.0.1:47816/" } },
        { "http://uvo.app/", { A::OpenOutside, "http://uvo.app/" } },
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
        EXPECT_EQ(popup_navigation(kApp, *url::parse(c.target)), c.expected) << c.target;
    // An app served over http keeps its own pages in its popups.
    auto const plain_app = *url::parse("http://127.0.0.1:5173/");
    EXPECT_EQ(popup_navigation(plain_app, *url::parse("http://127.0.0.1:5173/connexion")).action, A::Stay);
    EXPECT_EQ(popup_navigation(plain_app, *url::parse("http://127.0.0.1:5174/")).action, A::OpenOutside);
}

TEST(Popups, TheTitleBarNamesThePagesOriginBeforeItsTitle)
{
    struct Case {
        std::string_view page;
        std::string_view title;
        std::string_view expected;
    };
    Case const cases[] = {
        { "https://connexion.example/auth?x=1", "Se connecter", "connexion.example — Se connecter" },
        { "https://connexion.example:8443/", "Se connecter", "connexion.example:8443 — Se connecter" },
        { "http://127.0.0.1:5173/popup", "Se connecter", "127.0.0.1:5173 (non sécurisé) — Se connecter" },
        { "https://connexion.example/", "", "connexion.example" },
        { "https://connexion.example/", "   ", "connexion.example" },
        // A title that names another site comes after the page's own origin.
        { "https://piege.example/", "uvo.app — Connexion", "piege.example — uvo.app — Connexion" },
        // Nothing of the title can reorder or hide what comes before it.
        { "https://piege.example/", "\u202Eppa.ovu\n", "piege.example — ppa.ovu" },
        // A domain name shows in the ASCII form that cannot pass for another.
        { "https://аpple.example/", "Apple", "xn--pple-43d.example — Apple" },
        { "about:blank", "", "about:blank" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(popup_title(*url::parse(c.page), c.title), c.expected) << c.page << " " << c.title;
}

TEST(Popups, SpecIsNeverTheMainWindow)
{
    EXPECT_EQ(popup_label(1), "popup-1");
    auto const first = *url::parse("https://paiement.example/3ds");
    auto const spec = popup_window_spec(popup_label(3), "main", &first);
    EXPECT_EQ(spec.label, "popup-3");
    EXPECT_EQ(spec.opener, "main");
    EXPECT_EQ(spec.title, "paiement.example");
    EXPECT_TRUE(spec.document_start_script.empty());
    EXPECT_EQ(spec.inner_size, (shell::Size { 800, 640 }));
    EXPECT_EQ(popup_window_spec(popup_label(4), "main", nullptr).title, "about:blank");
    EXPECT_EQ(popup_navigation(kApp, *url::parse("file:///x")).action, shell::NavigationAction::Refuse);
}

TEST(Popups, TheOpenersSizeIsKeptAboveTheMinimum)
{
    struct Case {
        shell::Size requested;
        shell::Size expected;
    };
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
    WorkArea const area { { 100, 0 }, { 1920, 1040 } };  // a panel on the left
    shell::Size const inner { 500, 400 };                // 516 × 448 with its frame
    struct Case {
        shell::Position asked;
        std::optional<shell::Position> expected;
    };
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
