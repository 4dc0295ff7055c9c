#include <gtest/gtest.h>

#include "fake_shell.h"

#include <uvo/core/shortcut.h>

namespace uvo::core {
namespace {

using shell::Key;
using shell::Modifier;
using shell::ShortcutState;

enum class Effect { Nothing, Hide, Show };

TEST(Shortcut, Toggle)
{
    struct Case {
        std::string_view name;
        bool visible;
        bool focused;
        std::set<std::string> failing;
        Effect effect;
    };
    Case const cases[] = {
        { "visible and focused", true, true, {}, Effect::Hide },
        { "visible behind another window", true, false, {}, Effect::Show },
        { "hidden", false, false, {}, Effect::Show },
        { "visibility unknown counts as hidden", true, true, { "is_visible" }, Effect::Show },
        { "focus unknown shows", true, true, { "is_focused" }, Effect::Show },
        { "a failed hide is discarded", true, true, { "hide" }, Effect::Hide },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeApp app;
        auto& window = app.add_window("main");
        window.visible = c.visible;
        window.focused = c.focused;
        window.failing = c.failing;
        handle_shortcut(app, kAltSpace, ShortcutState::Pressed);
        auto const& calls = app.log.calls;
        bool const hid = std::find(calls.begin(), calls.end(), "main.hide") != calls.end();
        bool const showed = std::find(calls.begin(), calls.end(), "main.show") != calls.end();
        EXPECT_EQ(hid, c.effect == Effect::Hide);
        EXPECT_EQ(showed, c.effect == Effect::Show);
        if (c.effect == Effect::Show) {
            EXPECT_EQ(window.scripts.size(), 1u) << "brought forward with the page event";
        }
    }
}

TEST(Shortcut, ReleasesOtherCombinationsAndNoWindowDoNothing)
{
    testing::FakeApp app;
    app.add_window("main").visible = false;
    handle_shortcut(app, kAltSpace, ShortcutState::Released);
    handle_shortcut(app, { static_cast<std::uint8_t>(Modifier::Alt) | static_cast<std::uint8_t>(Modifier::Shift), Key::Space }, ShortcutState::Pressed);
    handle_shortcut(app, { static_cast<std::uint8_t>(Modifier::Control), Key::Space }, ShortcutState::Pressed);
    handle_shortcut(app, { static_cast<std::uint8_t>(Modifier::Alt), Key::Other }, ShortcutState::Pressed);
    EXPECT_TRUE(app.log.calls.empty());

    testing::FakeApp empty;
    handle_shortcut(empty, kAltSpace, ShortcutState::Pressed);
    EXPECT_TRUE(empty.log.calls.empty());
}

TEST(Shortcut, TwoPressesHideThenShow)
{
    testing::FakeApp app;
    auto& window = app.add_window("main");
    window.focused = true;
    handle_shortcut(app, kAltSpace, ShortcutState::Pressed);
    EXPECT_FALSE(window.visible);
    handle_shortcut(app, kAltSpace, ShortcutState::Pressed);
    EXPECT_TRUE(window.visible && window.focused);
}

// Held keys toggle once, whatever the system reports while they are down:
// a press with no release since the last one is no press.
TEST(Shortcut, HeldKeysToggleOnce)
{
    auto const P = ShortcutState::Pressed;
    auto const R = ShortcutState::Released;
    shell::Shortcut const other { shell::modifiers({ Modifier::Control }), Key::Space };
    struct Case {
        std::string_view name;
        std::vector<std::pair<shell::Shortcut, ShortcutState>> events;
        int toggles;
    };
    Case const cases[] = {
        { "a press", { { kAltSpace, P } }, 1 },
        { "held: presses repeat, one release", { { kAltSpace, P }, { kAltSpace, P }, { kAltSpace, P }, { kAltSpace, R } }, 1 },
        { "held, released, pressed again", { { kAltSpace, P }, { kAltSpace, P }, { kAltSpace, R }, { kAltSpace, P } }, 2 },
        { "a keystroke's press and release each time", { { kAltSpace, P }, { kAltSpace, R }, { kAltSpace, P }, { kAltSpace, R } }, 2 },
        { "a release before any press", { { kAltSpace, R }, { kAltSpace, P } }, 1 },
        { "another combination's release ends nothing", { { kAltSpace, P }, { other, R }, { kAltSpace, P } }, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeApp app;
        auto application = testing::make_application(app);
        application->on_ready();
        auto& window = *app.main_window();
        window.focused = true;
        app.log.clear();
        for (auto const& [shortcut, state] : c.events)
            application->on_shortcut(shortcut, state);
        auto const toggles = app.log.starting_with("main.hide").size() + app.log.starting_with("main.show").size();
        EXPECT_EQ(toggles, static_cast<std::size_t>(c.toggles));
    }
}

TEST(Shortcut, ClaimWritesOneLineOnlyOnRefusal)
{
    testing::FakeApp app;
    ::testing::internal::CaptureStderr();
    claim_shortcut(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(app.shortcut_service.registered, (std::vector<shell::Shortcut> { kAltSpace }));

    app.shortcut_service.failing = { "register" };
    ::testing::internal::CaptureStderr();
    claim_shortcut(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[uvo] raccourci \xe2\x8c\xa5 Espace indisponible : combinaison déjà prise\n");
}

TEST(Shortcut, ClaimDoesNotWaitForALateAnswer)
{
    testing::FakeApp app;
    app.shortcut_service.answer_later = true;
    app.shortcut_service.failing = { "register" };
    ::testing::internal::CaptureStderr();
    claim_shortcut(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing is known before the service answers";
    ASSERT_EQ(app.shortcut_service.pending.size(), 1u);
    ::testing::internal::CaptureStderr();
    app.shortcut_service.pending.front()();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[uvo] raccourci \xe2\x8c\xa5 Espace indisponible : combinaison déjà prise\n");
}

}  // namespace
}  // namespace uvo::core
