#include <gtest/gtest.h>

#include "fake_shell.h"

#include <uvo/core/app.h>
#include <uvo/core/fatal.h>

namespace uvo::core {
namespace {

using Calls = std::vector<std::string>;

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

TEST(App, SetUpRunsItsStepsInOrder)
{
    testing::FakeApp app({ "/usr/bin/uvo" });
    ASSERT_TRUE(set_up_app(app));
    EXPECT_EQ(app.log.calls, (Calls {
                                 "app.create_window main",
                                 "login.is_registered",
                                 "tray.create",
                                 "shortcuts.register",
                                 "schemes.register",
                                 "schemes.subscribe",
                                 "schemes.current_links",
                             }));
    EXPECT_TRUE(app.last_spec->visible);
    EXPECT_EQ(app.last_spec->url.href(), "https://uvo.example/");
}

TEST(App, StartAtLoginCreatesTheWindowHiddenAndIgnoresALink)
{
    testing::FakeApp app({ "/usr/bin/uvo", "uvo://auth?code=abcdefgh", "--au-demarrage" });
    ASSERT_TRUE(set_up_app(app));
    EXPECT_FALSE(app.last_spec->visible);
    EXPECT_FALSE(app.main_window()->visible);
    EXPECT_TRUE(app.main_window()->navigations.empty());
    EXPECT_EQ(app.shortcut_service.registered.size(), 1u);
    EXPECT_TRUE(app.tray_service.spec);
}

TEST(App, LinkGivenAtStartIsHandledOnce)
{
    testing::FakeApp app({ "/usr/bin/uvo", "uvo://auth?code=abcdefgh" });
    ASSERT_TRUE(set_up_app(app));
    EXPECT_EQ(app.main_window()->navigations, (std::vector<std::string> { "https://uvo.example/connexion-bureau?code=abcdefgh" }));
}

TEST(App, WindowOrTrayFailureFailsTheSetUp)
{
    testing::FakeApp no_window;
    no_window.failing = { "create_window" };
    ASSERT_FALSE(set_up_app(no_window));
    EXPECT_EQ(no_window.log.calls, (Calls { "app.create_window main" })) << "no tray without a window";

    testing::FakeApp no_tray;
    no_tray.tray_service.failing = { "create" };
    ASSERT_FALSE(set_up_app(no_tray));
    EXPECT_EQ(no_tray.log.calls.back(), "tray.create") << "no shortcut and no links after a tray failure";
}

TEST(App, OptionalFailuresDoNotStopTheSetUp)
{
    testing::FakeApp app;
    app.login_service.failing = { "is_registered" };
    app.shortcut_service.failing = { "register" };
    app.scheme_service.failing = { "register", "current_links" };
    ::testing::internal::CaptureStderr();
    auto const set_up = set_up_app(app);
    auto const err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(set_up);
    EXPECT_EQ(err, "[uvo] raccourci ⌥ Espace indisponible : combinaison déjà prise\n");
    EXPECT_FALSE(app.tray_service.spec->menu[2].checked);
    EXPECT_EQ(app.log.calls.back(), "schemes.current_links");
}

TEST(AppDeathTest, SetUpFailureStops)
{
    testing::FakeApp app;
    app.failing = { "create_window" };
    EXPECT_EXIT(set_up_or_stop(app), ::testing::ExitedWithCode(1), "^mise en place d'Uvo impossible: moteur web introuvable\n$");
}

TEST(AppDeathTest, BadAppAddressStopsTheSetUp)
{
    testing::FakeApp app({ "/usr/bin/uvo" }, "pas une adresse");
    EXPECT_EXIT((void)set_up_app(app), ::testing::ExitedWithCode(1), "^UVO_APP_URL invalide: ");
}

TEST(App, SecondLaunchHandsOverThenShowsWithoutThePageEvent)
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
        { { "/usr/bin/uvo", "uvo://auth?code=abcdefgh" }, { "https://uvo.example/connexion-bureau?code=abcdefgh" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        testing::FakeApp app;
        ASSERT_TRUE(set_up_app(app));
        auto& window = *app.main_window();
        window.visible = false;
        app.log.clear();
        on_second_launch(app, c.args, "/home/u");
        EXPECT_EQ(app.log.calls.front(), "schemes.hand_over " + std::to_string(c.args.size()));
        EXPECT_EQ(window.navigations, c.navigations);
        EXPECT_TRUE(window.visible && window.focused);
        EXPECT_TRUE(window.scripts.empty()) << "a second launch does not notify the page";
    }
}

}  // namespace
}  // namespace uvo::core
