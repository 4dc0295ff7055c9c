/*
 * Checks the tray icon's menu and what its entries do. tray_spec describes the menu, build_tray
 * creates it with the login item's current state, and handle_menu_event acts on the id of the
 * chosen entry. The launch-at-login mark follows the system's answer and not the click, both after
 * a toggle and when sync_login_item_mark runs. Most tests compare the FakeApp's whole call log, so
 * the order of calls is part of what they fix.
 */
#include <gtest/gtest.h>

#include "fake_shell.h"

#include <uvo/core/bridge.h>
#include <uvo/core/tray.h>

namespace uvo::core {
namespace {

using Calls = std::vector<std::string>;
using shell::MenuEntryKind;

TEST(Tray, SpecHasTheFiveEntries)
{
    auto const spec = tray_spec(true);
    EXPECT_EQ(spec.id, "uvo");
    EXPECT_EQ(spec.tooltip, "Uvo");
    // Stops the test on a wrong count, since the loop below indexes all five entries.
    ASSERT_EQ(spec.menu.size(), 5u);
    struct Expected {
        MenuEntryKind kind;
        std::string_view id;
        std::string_view label;
        std::optional<shell::Shortcut> accelerator;
    };
    Expected const expected[] = {
        { MenuEntryKind::Item, "ouvrir", "Ouvrir Uvo", shell::Shortcut { shell::modifiers({ shell::Modifier::Alt }), shell::Key::Space } },
        { MenuEntryKind::Separator, "", "", std::nullopt },
        { MenuEntryKind::CheckItem, "demarrage", "Lancer à l'ouverture de session", std::nullopt },
        { MenuEntryKind::Separator, "", "", std::nullopt },
        { MenuEntryKind::Item, "quitter", "Quitter Uvo", shell::Shortcut { shell::modifiers({ shell::Modifier::Primary }), shell::Key::Q } },
    };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spec.menu[i].kind, expected[i].kind);
        EXPECT_EQ(spec.menu[i].id, expected[i].id);
        EXPECT_EQ(spec.menu[i].label, expected[i].label);
        EXPECT_EQ(spec.menu[i].accelerator, expected[i].accelerator);
    }
    // Entry 2 is the check item, and its mark comes straight from the argument.
    EXPECT_TRUE(spec.menu[2].checked);
    EXPECT_FALSE(tray_spec(false).menu[2].checked);
}

TEST(Tray, BuildMarksFromTheLoginItem)
{
    testing::FakeApp app;
    app.login_service.registered = true;
    ASSERT_TRUE(build_tray(app));
    // The login item is read before the tray is created, because the mark is part of the spec
    // handed to create.
    EXPECT_EQ(app.log.calls, (Calls { "login.is_registered", "tray.create" }));
    EXPECT_TRUE(app.tray_service.spec->menu[2].checked);

    testing::FakeApp failing;
    failing.tray_service.failing = { "create" };
    // A tray that cannot be created is reported by the return value, so the caller can carry on
    // without one.
    EXPECT_FALSE(build_tray(failing));
}

TEST(Tray, OpenShowsWithThePageEventAndQuitExitsZero)
{
    testing::FakeApp app;
    auto& window = app.add_window("main");
    window.visible = false;
    handle_menu_event(app, "ouvrir");
    // The page's focus script runs last, once the window is restored, shown and focused.
    EXPECT_EQ(app.log.calls, (Calls { "main.unminimize", "main.show", "main.set_focus", "main.eval " + std::string(kFocusScript) }));

    app.log.clear();
    handle_menu_event(app, "quitter");
    EXPECT_EQ(app.log.calls, (Calls { "app.exit 0" }));

    app.log.clear();
    // Ids are compared whole and with case, so a trailing space or a longer id matches no entry.
    for (std::string_view other : { "", "OUVRIR", "ouvrir ", "demarrage2" })
        handle_menu_event(app, other);
    EXPECT_TRUE(app.log.calls.empty());
}

TEST(Tray, LaunchAtLoginTogglesThenMarksWhatTheSystemSays)
{
    struct Case {
        bool registered;
        std::set<std::string> failing;
        Calls calls;
        bool mark;
    };
    // Each click reads the state, flips it, reads it again and marks the second reading. When
    // register fails, that reading is still false and the box stays clear. When is_registered
    // fails it counts as false, so register is called even though the item exists, and the mark
    // ends up false.
    Case const cases[] = {
        { true, {}, { "login.is_registered", "login.unregister", "login.is_registered", "tray.set_checked demarrage=false" }, false },
        { false, {}, { "login.is_registered", "login.register", "login.is_registered", "tray.set_checked demarrage=true" }, true },
        { false, { "register" }, { "login.is_registered", "login.register", "login.is_registered", "tray.set_checked demarrage=false" }, false },
        { true, { "is_registered" }, { "login.is_registered", "login.register", "login.is_registered", "tray.set_checked demarrage=false" }, false },
    };
    for (auto const& c : cases) {
        testing::FakeApp app;
        app.login_service.registered = c.registered;
        app.login_service.failing = c.failing;
        handle_menu_event(app, "demarrage");
        EXPECT_EQ(app.log.calls, c.calls);
        EXPECT_EQ(app.tray_service.marks["demarrage"], c.mark);
    }

    // The registration must stand even if the menu cannot show it.
    testing::FakeApp unmarkable;
    unmarkable.tray_service.failing = { "set_checked" };
    handle_menu_event(unmarkable, "demarrage");
    EXPECT_TRUE(unmarkable.login_service.registered);
}

TEST(Tray, OpeningMenuMarksWhatTheSystemSaysNow)
{
    struct Case {
        bool registered;
        std::set<std::string> failing;
        bool mark;
    };
    // A state that cannot be read is shown as not checked.
    Case const cases[] = {
        { true, {}, true },
        { false, {}, false },
        { true, { "is_registered" }, false },
    };
    for (auto const& c : cases) {
        testing::FakeApp app;
        app.login_service.registered = c.registered;
        app.login_service.failing = c.failing;
        // Starts from the opposite mark, so the test passes only if the call really writes it.
        app.tray_service.marks["demarrage"] = !c.mark;
        sync_login_item_mark(app);
        // One read and one mark: opening the menu must never register or unregister anything.
        EXPECT_EQ(app.log.calls, (Calls { "login.is_registered", "tray.set_checked demarrage=" + std::string(c.mark ? "true" : "false") }));
        EXPECT_EQ(app.tray_service.marks["demarrage"], c.mark);
    }
}

}  // namespace
}  // namespace uvo::core
