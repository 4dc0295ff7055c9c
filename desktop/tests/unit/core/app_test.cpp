#include <gtest/gtest.h>

#include "fake_shell.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>

#include <uvo/core/app.h>
#include <uvo/core/bridge.h>
#include <uvo/core/fatal.h>
#include <uvo/core/main_window.h>
#include <uvo/core/shortcut.h>

namespace uvo::core {
namespace {

using Calls = std::vector<std::string>;
using shell::ShortcutState;

constexpr std::string_view kSignIn = "https://uvo.example/connexion-bureau?code=abcdefgh";

// A private folder of the system's temporary folder for one test, removed
// afterwards (on Linux and under Wine alike).
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            auto const candidate = std::filesystem::temp_directory_path() / ("uvo-app-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate))
                m_path = candidate;
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

std::string read_file(std::filesystem::path const& file)
{
    std::ifstream in(file);
    return { std::istreambuf_iterator<char>(in), {} };
}

// The calls after the log was last cleared that start with `prefix`.
Calls calls_of(testing::FakeApp const& app, std::string_view prefix) { return app.log.starting_with(prefix); }

TEST(App, StartedAtLoginIsAnExactMatch)
{
    struct Case {
        std::vector<std::string> args;
        bool expected;
    };
    Case const cases[] = {
        { { "/usr/bin/uvo" }, false },
        { { "/usr/bin/uvo", "--au-demarrage" }, true },
        { { "--au-demarrage" }, true },
        { { "/usr/bin/uvo", "a", "--au-demarrage", "b" }, true },
        { { "/usr/bin/uvo", "--AU-DEMARRAGE" }, false },
        { { "/usr/bin/uvo", "--au-demarrage=1" }, false },
        { { "/usr/bin/uvo", " --au-demarrage" }, false },
        { { "/usr/bin/uvo", std::string("--au-demarrage\0", 15) }, false },
        { { "/usr/bin/uvo", "\xff\xfe", "--au-demarrage" }, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(started_at_login(c.args), c.expected);
    }
}

TEST(App, RunStartsTheServicesInOrderSetsUpThenSavesOnQuit)
{
    // The tray's quit and a session's end (a signal) quit alike.
    struct {
        char const* what;
        std::function<void(shell::Events&)> quit;
    } const quits[] = {
        { "Quitter Uvo", [](shell::Events& events) { events.on_menu_item("quitter"); } },
        { "end of session", [](shell::Events& events) { events.on_quit_request(); } },
    };
    for (auto const& q : quits) {
        TempFolder folder;
        testing::FakeApp app;
        app.folder = folder.path() / "app.uvo.desktop";
        testing::FakeBackend backend(app);
        backend.loop = [&](shell::Events& events) {
            app.log.clear();
            q.quit(events);
        };
        auto application = testing::make_application(app);
        ASSERT_TRUE(application);
        int const status = application->run(backend);
        EXPECT_EQ(status, 0) << q.what;
        EXPECT_EQ(app.log.calls.front(), "app.exit 0") << q.what;

        // The quit saved the window's geometry, "main" with what the window says.
        auto const saved = read_file(app.folder / ".window-state.json");
        auto const parsed = WindowStateStore::parse(saved);
        ASSERT_TRUE(parsed) << q.what << ": " << saved;
        ASSERT_TRUE(parsed->contains("main"));
        EXPECT_EQ(parsed->at("main").width, 800u);
        EXPECT_EQ(parsed->at("main").x, 10);
    }

    // The services, the loop, then the set-up step from the loop.
    testing::FakeApp fresh;
    testing::FakeBackend order(fresh);
    auto second = testing::make_application(fresh);
    (void)second->run(order);
    // The window's own queries (the store reading it) left aside.
    Calls steps;
    std::copy_if(fresh.log.calls.begin(), fresh.log.calls.end(), std::back_inserter(steps), [](auto const& call) { return !call.starts_with("main."); });
    EXPECT_EQ(steps, (Calls {
                                   "backend.start_instance_guard",
                                   "backend.start_url_schemes uvo",
                                   "backend.start_opener",
                                   "backend.start_login_item --au-demarrage",
                                   "backend.start_shortcuts",
                                   "backend.start_tray",
                                   "backend.run_loop",
                                   "app.create_window main",
                                   "login.is_registered",
                                   "tray.create",
                                   "shortcuts.register",
                                   "schemes.register",
                               }));
}

TEST(App, TheSetUpBuildsTheWindowWithTheAddressParsedOnce)
{
    testing::FakeApp app({ "/usr/bin/uvo" }, "HTTPS://UVO.example:443");
    auto application = testing::make_application(app);
    application->load_window_state();
    application->on_ready();
    ASSERT_TRUE(app.last_spec);
    EXPECT_TRUE(app.last_spec->visible);
    EXPECT_EQ(app.last_spec->url.href(), "https://uvo.example/");
    EXPECT_EQ(app.last_spec->document_start_script, desktop_bridge_script("https://uvo.example", "0.1.0", platform_name()));
    EXPECT_EQ(app.tray_service.spec->menu.size(), 5u);
    EXPECT_EQ(app.shortcut_service.registered.size(), 1u);
}

TEST(App, EveryWindowGetsItsSizesFittedToItsWorkAreaBeforeItShows)
{
    struct Case {
        std::optional<shell::Size> room;
        shell::Size initial;
        shell::Size minimum;
    };
    Case const cases[] = {
        { shell::Size { 1920, 1080 }, { 1200, 820 }, { 400, 560 } }, // room for both
        { shell::Size { 1024, 600 }, { 1008, 552 }, { 400, 552 } },  // the default cut, the minimum's height too
        { shell::Size { 1280, 400 }, { 1200, 352 }, { 400, 352 } },  // a minimum above the work area
        { std::nullopt, { 1200, 820 }, { 400, 560 } },               // no work area known: kept
    };
    for (auto const& c : cases) {
        testing::FakeApp app;
        app.work_area = c.room;
        auto application = testing::make_application(app);
        application->on_ready();
        auto& window = *app.main_window();
        EXPECT_EQ(window.initial_size, c.initial);
        EXPECT_EQ(window.minimum_size, c.minimum);
        auto const at = [&](std::string_view call) {
            return std::find_if(app.log.calls.begin(), app.log.calls.end(), [&](std::string const& made) { return made.starts_with(call); });
        };
        EXPECT_LT(at("main.work_area"), at("main.set_initial_size"));
        EXPECT_LT(at("main.set_initial_size"), at("main.show")) << "in force at the first show";
        EXPECT_LT(at("main.set_initial_size"), at("main.navigate"));

        // A popup's minimum is fitted too, before its page shows it.
        auto* popup = application->on_new_window(window, { shell::NewWindowSource::Script, true, "" });
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(app.find(popup->label())->minimum_size, fit_inner_size(app.last_spec->min_inner_size, c.room));
    }
}

TEST(App, ARestoredSizeComesAfterTheInitialOneAndWins)
{
    TempFolder folder;
    {
        testing::FakeApp app;
        app.folder = folder.path();
        auto application = testing::make_application(app);
        application->load_window_state();
        application->on_ready();
        app.main_window()->size = { 1000, 700 };
        (void)application->on_window_event(*app.main_window(), { shell::WindowEventKind::Resized, { 1000, 700 }, {} });
        application->on_menu_item("quitter");
        application->on_exit();
    }
    testing::FakeApp app;
    app.folder = folder.path();
    app.work_area = shell::Size { 1920, 1080 };
    auto application = testing::make_application(app);
    application->load_window_state();
    application->on_ready();
    EXPECT_EQ(calls_of(app, "main.set_initial_size"), (Calls { "main.set_initial_size 1200x820 400x560" }));
    auto const sized = std::find(app.log.calls.begin(), app.log.calls.end(), "main.set_inner_size 1000x700");
    ASSERT_NE(sized, app.log.calls.end()) << "the saved size is restored";
    EXPECT_LT(std::find(app.log.calls.begin(), app.log.calls.end(), "main.set_initial_size 1200x820 400x560"), sized);
}

TEST(App, StartAtLoginCreatesTheWindowHiddenAndIgnoresALink)
{
    testing::FakeApp app({ "/usr/bin/uvo", "uvo://auth?code=abcdefgh", "--au-demarrage" });
    auto application = testing::make_application(app);
    EXPECT_FALSE(application->current_link());
    application->on_ready();
    EXPECT_FALSE(app.last_spec->visible);
    EXPECT_FALSE(app.main_window()->visible);
    EXPECT_EQ(app.main_window()->navigations, (std::vector<std::string> { "https://uvo.example/" })) << "the app's page only";
    EXPECT_EQ(app.shortcut_service.registered.size(), 1u);
    EXPECT_TRUE(app.tray_service.spec);
    for (std::string_view shown : { "main.show", "main.unminimize", "main.set_focus" })
        EXPECT_TRUE(calls_of(app, shown).empty()) << "nothing shows or focuses the window";
}

TEST(App, LinkGivenAtStartIsHandledOnceAfterTheSchemesAreRegistered)
{
    testing::FakeApp app({ "/usr/bin/uvo", "uvo://auth?code=abcdefgh" });
    auto application = testing::make_application(app);
    ASSERT_TRUE(application->current_link());
    application->on_ready();
    EXPECT_EQ(app.main_window()->navigations, (std::vector<std::string> { "https://uvo.example/", std::string(kSignIn) }));
    auto const& calls = app.log.calls;
    auto const registered = std::find(calls.begin(), calls.end(), "schemes.register");
    auto const navigated = std::find(calls.begin(), calls.end(), "main.navigate " + std::string(kSignIn));
    EXPECT_LT(registered, navigated);
    EXPECT_EQ(calls_of(app, "main.set_focus").size(), 1u);
}

TEST(App, WindowOrTrayFailureFailsTheSetUp)
{
    testing::FakeApp no_window;
    no_window.failing = { "create_window" };
    ASSERT_FALSE(testing::make_application(no_window)->set_up());
    EXPECT_EQ(no_window.log.calls, (Calls { "app.create_window main" })) << "no tray without a window";

    testing::FakeApp no_tray;
    no_tray.tray_service.failing = { "create" };
    ASSERT_FALSE(testing::make_application(no_tray)->set_up());
    EXPECT_EQ(no_tray.log.calls.back(), "tray.create") << "no shortcut and no links after a tray failure";
}

TEST(App, OptionalFailuresDoNotStopTheSetUp)
{
    testing::FakeApp app;
    app.login_service.failing = { "is_registered" };
    app.shortcut_service.failing = { "register" };
    app.scheme_service.failing = { "register" };
    auto application = testing::make_application(app);
    ::testing::internal::CaptureStderr();
    auto const set_up = application->set_up();
    auto const err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(set_up);
    EXPECT_EQ(err, "[uvo] raccourci ⌥ Espace indisponible : combinaison déjà prise\n");
    EXPECT_FALSE(app.tray_service.spec->menu[2].checked);
    EXPECT_EQ(app.log.calls.back(), "schemes.register");
}

TEST(AppDeathTest, FatalStops)
{
    testing::FakeApp no_window;
    no_window.failing = { "create_window" };
    auto application = testing::make_application(no_window);
    EXPECT_EXIT(application->on_ready(), ::testing::ExitedWithCode(1), "^mise en place d'Uvo impossible: moteur web introuvable\n$");

    testing::FakeApp no_guard;
    testing::FakeBackend backend(no_guard);
    backend.failing = { "start_instance_guard" };
    auto guarded = testing::make_application(no_guard);
    EXPECT_EXIT((void)guarded->run(backend), ::testing::ExitedWithCode(1), "^démarrage d'Uvo impossible: start_instance_guard impossible\n$");
}

TEST(AppDeathTest, AFaultyAddressStopsTheStartNeverALink)
{
    struct Case {
        std::string app_url;
        std::string message;
    };
    Case const cases[] = {
        { "pas une adresse", "^UVO_APP_URL invalide: .+\n$" },
        { "data:text/plain,uvo", "^adresse d'Uvo valide: .+\n$" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.app_url);
        testing::FakeApp app({ "/usr/bin/uvo" }, c.app_url);
        testing::FakeBackend backend(app);
        EXPECT_EXIT((void)run_first_instance(backend, app.config(), app.args()), ::testing::ExitedWithCode(1), c.message);
        EXPECT_TRUE(app.log.calls.empty()) << "no service started";
    }
}

TEST(App, ForwardedLaunchBringsTheWindowForwardOnce)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> navigations;
    };
    Case const cases[] = {
        { {}, {} },
        { { "/usr/bin/uvo" }, {} },
        { { "/usr/bin/uvo", "--au-demarrage" }, {} },
        { { "/usr/bin/uvo", "uvo://auth?code=abcdefgh", "x" }, {} },
        { { "/usr/bin/uvo", "uvo://auth?code=abcdefgh" }, { std::string(kSignIn) } },
        { { "/usr/bin/uvo", "uvo://auth?code=court" }, {} },
        { { "/usr/bin/uvo", "uvo://autre" }, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        testing::FakeApp app;
        auto application = testing::make_application(app);
        application->on_ready();
        auto& window = *app.main_window();
        window.visible = false;
        window.minimized = true;
        window.navigations.clear();
        app.log.clear();
        application->on_forwarded_launch({ "/home/u", c.args, shell::ActivationToken { "jeton_TIME42" } });
        EXPECT_EQ(window.navigations, c.navigations);
        EXPECT_EQ(calls_of(app, "main.unminimize").size(), 1u);
        EXPECT_EQ(calls_of(app, "main.show").size(), 1u);
        EXPECT_EQ(calls_of(app, "main.set_focus"), (Calls { "main.set_focus jeton_TIME42" })) << "once, with the launch's token";
        EXPECT_TRUE(window.visible && window.focused && !window.minimized);
        EXPECT_TRUE(window.scripts.empty()) << "a second launch does not notify the page";
        if (!c.navigations.empty()) {
            ASSERT_TRUE(application->current_link());
            EXPECT_EQ(application->current_link()->href(), c.args[1]);
        }
    }
}

TEST(App, PlatformLinksOfTheSchemeOnly)
{
    testing::FakeApp app;
    auto application = testing::make_application(app);
    application->on_ready();
    app.log.clear();
    app.main_window()->navigations.clear();
    for (std::string_view ignored : { "https://uvo.example/", "pas une adresse", "uvox://auth?code=abcdefgh" })
        application->on_link(ignored);
    EXPECT_TRUE(app.log.calls.empty());
    application->on_link("uvo://auth?code=abcdefgh");
    EXPECT_EQ(app.main_window()->navigations, (std::vector<std::string> { std::string(kSignIn) }));
    EXPECT_EQ(calls_of(app, "main.set_focus").size(), 1u);
}

TEST(App, TrayItemsShortcutAndCloseThroughTheEvents)
{
    testing::FakeApp app;
    auto application = testing::make_application(app);
    application->load_window_state();
    application->on_ready();
    auto& window = *app.main_window();

    // A close hides, after the store has read the window.
    app.log.clear();
    EXPECT_EQ(application->on_window_event(window, { shell::WindowEventKind::CloseRequested, {}, {} }), shell::CloseResponse::Prevent);
    EXPECT_EQ(app.log.calls.back(), "main.hide");
    EXPECT_NE(std::find(app.log.calls.begin(), app.log.calls.end(), "main.inner_size"), app.log.calls.end());
    EXPECT_FALSE(window.visible);

    // "Ouvrir Uvo" brings it back with the page event.
    application->on_menu_item("ouvrir");
    EXPECT_TRUE(window.visible && window.focused);
    EXPECT_EQ(window.scripts, (std::vector<std::string> { std::string(kFocusScript) }));

    // Alt+Space on the focused window hides it; a release does nothing.
    application->on_shortcut(kAltSpace, ShortcutState::Released);
    EXPECT_TRUE(window.visible);
    application->on_shortcut(kAltSpace, ShortcutState::Pressed);
    EXPECT_FALSE(window.visible);
    application->on_shortcut(kAltSpace, ShortcutState::Released);
    application->on_shortcut(kAltSpace, ShortcutState::Pressed);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.scripts.size(), 2u);

    // The launch-at-login item toggles the login item and sets the mark.
    application->on_menu_item("demarrage");
    EXPECT_TRUE(app.login_service.registered);
    EXPECT_TRUE(app.tray_service.marks["demarrage"]);

    // Moves and resizes reach the store.
    (void)application->on_window_event(window, { shell::WindowEventKind::Moved, {}, { 300, 200 } });
    (void)application->on_window_event(window, { shell::WindowEventKind::Resized, { 1000, 700 }, {} });
    auto const& entry = application->window_state()->entries().at("main");
    EXPECT_EQ((shell::Position { entry.x, entry.y }), (shell::Position { 300, 200 }));
    EXPECT_EQ((shell::Size { entry.width, entry.height }), (shell::Size { 1000, 700 }));

    application->on_menu_item("quitter");
    EXPECT_EQ(app.exit_status, 0);
}

}  // namespace
}  // namespace uvo::core
