// The popups' rules, then the application's answers to a page's requests
// for a new window, driven through shell::Events as a backend drives them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <uvo/core/app.h>
#include <uvo/core/popups.h>

#include "fake_shell.h"
#include "started_app.h"

namespace uvo::core {
namespace {

using Calls = std::vector<std::string>;
using testing::calls_of;
using testing::Started;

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
    auto const made = *url::parse("blob:https://uvo.app/5b1c2f0e-0d7a-4c8e-9f51-3a6e1c9d2b47");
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
        { NewWindowSource::Script, true, &made, true },
        { NewWindowSource::Script, false, &made, false },
        // An engine that does not say who asked: taken as a script's.
        { NewWindowSource::Unknown, true, &web, true },
        { NewWindowSource::Unknown, true, nullptr, true },
        { NewWindowSource::Unknown, false, &own, false },
        { NewWindowSource::Unknown, true, &data, false },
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
        // A document the app's page made (a preview, a receipt) is the
        // app's; one another site's page made is not.
        { "blob:https://uvo.app/5b1c2f0e-0d7a-4c8e-9f51-3a6e1c9d2b47", { A::Stay, {} } },
        { "blob:https://accounts.example/5b1c2f0e-0d7a-4c8e-9f51-3a6e1c9d2b47", { A::Refuse, {} } },
        { "blob:null/5b1c2f0e-0d7a-4c8e-9f51-3a6e1c9d2b47", { A::Refuse, {} } },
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
        // A document a page made shows the origin it was made in.
        { "blob:https://uvo.app/5b1c2f0e-0d7a-4c8e-9f51-3a6e1c9d2b47", "Reçu", "uvo.app — Reçu" },
        { "blob:http://127.0.0.1:5173/5b1c2f0e-0d7a-4c8e-9f51-3a6e1c9d2b47", "", "127.0.0.1:5173 (non sécurisé)" },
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

TEST(Popups, AScriptsRequestDuringAClickOpensANumberedWindowThatReportsItsEnd)
{
    Started s;
    auto& events = *s.application;
    shell::NewWindowRequest const open { shell::NewWindowSource::Script, true, "https://paiement.example/" };
    auto* first = events.on_new_window(s.main, open);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->label(), "popup-1");
    ASSERT_TRUE(s.app.last_spec);
    EXPECT_EQ(s.app.last_spec->opener, "main");
    // Its page is its engine's to load and show; no geometry of its own is kept.
    EXPECT_TRUE(s.app.find("popup-1")->navigations.empty());
    EXPECT_TRUE(calls_of(s.app, "popup-1.show").empty());
    EXPECT_TRUE(calls_of(s.app, "popup-1.inner_size").empty());

    // Its own rules: any web address stays, a local one does not.
    EXPECT_EQ(events.on_navigation_query(*first, "https://ailleurs.example/").action, shell::NavigationAction::Stay);
    EXPECT_TRUE(events.on_navigation_query(*first, "https://ailleurs.example/").error_page);
    EXPECT_FALSE(events.on_navigation(*first, "file:///etc/passwd"));

    // A second one, from the popup's own page: the numbering goes on.
    auto* second = events.on_new_window(*first, { shell::NewWindowSource::Script, true, "" });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->label(), "popup-2");
    EXPECT_EQ(s.app.last_spec->opener, "popup-1");

    // Its end drops what the application kept for it: a question it left
    // waiting is gone with it.
    (void)events.on_permission_request(*second, shell::PermissionRequest { 3, { shell::PermissionKind::Camera }, "https://uvo.example/", false });
    s.app.destroy_window("popup-2");
    EXPECT_EQ(events.on_new_window(s.main, open)->label(), "popup-3");

    // A link's request opens no window: it is decided as a navigation of
    // the window it came from.
    s.app.log.clear();
    EXPECT_FALSE(events.on_new_window(s.main, { shell::NewWindowSource::LinkClick, true, "https://ailleurs.example/x" }));
    EXPECT_FALSE(events.on_new_window(s.main, { shell::NewWindowSource::LinkClick, true, "https://uvo.example/notes" }));
    EXPECT_FALSE(events.on_new_window(s.main, { shell::NewWindowSource::LinkClick, true, "about:blank" }));
    EXPECT_EQ(s.app.log.calls, (Calls { "opener.open https://ailleurs.example/x", "main.navigate https://uvo.example/notes" }));
}

TEST(Popups, ThePageReadyAnswerKeepsTheAskedGeometryWithinItsLimitsAndTheScreen)
{
    Started s;
    auto& events = *s.application;
    auto* popup = events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "https://connexion.example/" });
    ASSERT_TRUE(popup);
    shell::WorkArea const area { { 100, 0 }, { 1920, 1040 } };  // a panel on the left
    struct Case {
        char const* what;
        shell::PopupAsked asked;
        shell::PopupGeometry expected;
    };
    std::vector<Case> const cases {
        { "nothing asked", { {}, {}, area }, { { 800, 640 }, std::nullopt } },
        { "under the least size", { { 100, 50 }, { 300, 200 }, area }, { { 200, 150 }, shell::Position { 300, 200 } } },
        // Cut to the work area, frame included, and moved to stay wholly on it.
        { "larger than the screen", { { 3000, 2000 }, { 500, 500 }, area }, { { 1904, 992 }, shell::Position { 100, 0 } } },
        { "a place off the screen", { { 400, 300 }, { -5000, 9000 }, area }, { { 400, 300 }, shell::Position { 100, 692 } } },
        // A place that cannot be checked against the screen is none at all.
        { "no work area known", { { 400, 300 }, { -5000, 9000 }, std::nullopt }, { { 400, 300 }, std::nullopt } },
    };
    s.app.log.clear();
    for (auto const& c : cases) {
        auto const answer = events.on_popup_ready(*popup, c.asked);
        EXPECT_EQ(answer.inner, c.expected.inner) << c.what;
        EXPECT_EQ(answer.place, c.expected.place) << c.what;
    }
    EXPECT_TRUE(s.app.log.calls.empty()) << "an answer, for the backend to apply";
}

TEST(Popups, TheTitleBarShowsTheCommittedPagesOriginAndTheCoreClosesThePopup)
{
    Started s;
    auto& events = *s.application;
    auto* popup = events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "https://connexion.example/auth" });
    ASSERT_TRUE(popup);
    EXPECT_EQ(s.app.last_spec->title, "connexion.example");
    auto& window = *s.app.find("popup-1");
    // The page's own title comes after its origin, whatever it says.
    events.on_page_title(*popup, "Uvo — Connexion");
    EXPECT_EQ(window.title, "connexion.example — Uvo — Connexion");
    // Only a committed page changes the origin: a load that starts elsewhere
    // and never answers leaves the page, and its origin, as they were.
    events.on_load_progress(*popup, shell::LoadProgress::Started, "https://paiement.example/");
    EXPECT_EQ(window.title, "connexion.example — Uvo — Connexion");
    events.on_load_progress(*popup, shell::LoadProgress::Answered, "https://paiement.example/3ds");
    EXPECT_EQ(window.title, "paiement.example");
    events.on_page_title(*popup, "Paiement");
    EXPECT_EQ(window.title, "paiement.example — Paiement");
    // The core's error page is shown under the address that failed.
    EXPECT_TRUE(events.on_load_failed(*popup, "https://banque.example/", { shell::LoadErrorClass::Refused, 0, {}, 0 }).error_page_html);
    EXPECT_EQ(window.title, "banque.example");
    // A page over plain http is marked as such.
    s.app.log.clear();
    events.on_load_progress(*popup, shell::LoadProgress::Answered, "http://uvo.example/popup");
    EXPECT_EQ(s.app.log.calls, (Calls { "popup-1.set_title uvo.example (non sécurisé)" }));

    // The main window keeps the app's title and ignores a page's close.
    s.app.log.clear();
    events.on_page_title(s.main, "Autre chose");
    events.on_load_progress(s.main, shell::LoadProgress::Answered, "https://uvo.example/");
    events.on_page_close(s.main);
    EXPECT_TRUE(calls_of(s.app, "main.set_title").empty());
    EXPECT_TRUE(calls_of(s.app, "main.close").empty());
    events.on_page_close(*popup);
    EXPECT_EQ(calls_of(s.app, "popup-1.close"), (Calls { "popup-1.close" }));
}

TEST(Popups, APlainHttpPageOfAnotherSiteGoesToTheSystemOpener)
{
    Started s;
    auto& events = *s.application;
    EXPECT_FALSE(events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "http://connexion.example/" }));
    EXPECT_EQ(s.app.log.calls.back(), "opener.open http://connexion.example/");
    EXPECT_FALSE(s.app.find("popup-1"));
    auto* popup = events.on_new_window(s.main, { shell::NewWindowSource::Script, true, "https://connexion.example/" });
    ASSERT_TRUE(popup);
    EXPECT_FALSE(events.on_navigation(*popup, "http://connexion.example/retour"));
    EXPECT_EQ(s.app.log.calls.back(), "opener.open http://connexion.example/retour");
}

// A request no user action made (a timer's window.open, a script's click()
// on a link) is held back, as a browser's popup blocker holds it: no
// window, the asking page is not replaced, nothing goes to the system.
TEST(Popups, ARequestNoUserActionMadeOpensNothing)
{
    for (bool const secondary_windows : { true, false }) {
        for (auto const source : { NewWindowSource::Script, NewWindowSource::Unknown, NewWindowSource::LinkClick }) {
            for (std::string_view const target : { "https://uvo.example/facture", "https://connexion.example/", "http://ailleurs.example/", "mailto:a@b.example", "about:blank", "" }) {
                SCOPED_TRACE(std::string(target) + (secondary_windows ? " (windows)" : " (no windows)"));
                Started s;
                s.app.secondary_windows = secondary_windows;
                s.app.log.clear();
                EXPECT_FALSE(s.application->on_new_window(s.main, { source, false, std::string(target) }));
                EXPECT_EQ(s.app.log.calls, Calls {});
            }
        }
    }
}

TEST(Popups, AWindowTheShellCannotMakeGivesThePageNull)
{
    Started s;
    s.app.failing = { "create_window" };
    EXPECT_FALSE(s.application->on_new_window(s.main, { shell::NewWindowSource::Script, true, "" }));
}

// A shell that makes no secondary window (WebView2's today): every request,
// as it came, is decided as a navigation of the window that made it, so an
// address that may stay loads there and a blank window opens nothing.
TEST(Popups, WithoutSecondaryWindowsARequestIsANavigationOfItsWindow)
{
    struct Case {
        shell::NewWindowRequest request;
        Calls calls;  // the window's navigations and the opener's calls
    };
    std::vector<Case> const cases {
        { { shell::NewWindowSource::Unknown, true, "https://uvo.example/facture" }, { "main.navigate https://uvo.example/facture" } },
        { { shell::NewWindowSource::Script, true, "https://uvo.example/facture" }, { "main.navigate https://uvo.example/facture" } },
        { { shell::NewWindowSource::Unknown, true, "https://connexion.example/" }, { "opener.open https://connexion.example/" } },
        { { shell::NewWindowSource::Unknown, true, "about:blank" }, {} },
        { { shell::NewWindowSource::Unknown, true, "" }, {} },
        { { shell::NewWindowSource::Unknown, true, "data:text/html,x" }, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.request.url_text);
        Started s;
        s.app.secondary_windows = false;
        EXPECT_FALSE(s.application->on_new_window(s.main, c.request));
        EXPECT_TRUE(calls_of(s.app, "app.create_window").empty());
        Calls done = calls_of(s.app, "main.navigate");
        for (auto const& call : calls_of(s.app, "opener."))
            done.push_back(call);
        EXPECT_EQ(done, c.calls);
    }
}

}  // namespace
}  // namespace uvo::core
