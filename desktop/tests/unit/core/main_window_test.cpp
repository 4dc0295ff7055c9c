#include <gtest/gtest.h>

#include "fake_shell.h"

#include <uvo/core/bridge.h>
#include <uvo/core/main_window.h>

namespace uvo::core {
namespace {

using Calls = std::vector<std::string>;

TEST(MainWindow, CreationSettings)
{
    testing::FakeApp app({ "/usr/bin/uvo" }, "https://uvo.example/app?x=1");
    auto application = testing::make_application(app);
    ASSERT_TRUE(application->open_main_window(false));
    ASSERT_TRUE(app.last_spec);
    auto const& spec = *app.last_spec;
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.url.href(), "https://uvo.example/app?x=1");
    EXPECT_EQ(spec.title, "Uvo");
    EXPECT_EQ(spec.inner_size, (shell::Size { 1200, 820 }));
    EXPECT_EQ(spec.min_inner_size, (shell::Size { 400, 560 }));
    EXPECT_FALSE(spec.visible);
    EXPECT_EQ(spec.document_start_script, desktop_bridge_script("https://uvo.example", "0.1.0", UVO_TEST_PLATFORM_NAME));
    EXPECT_TRUE(spec.opener.empty());
    auto& window = *app.main_window();
    EXPECT_EQ(application->on_navigation_query(window, "https://uvo.example/autre").action, shell::NavigationAction::Stay);
    EXPECT_EQ(application->on_navigation_query(window, "https://ailleurs.example/").action, shell::NavigationAction::OpenOutside);
    // Hidden, and loading the app address all the same.
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(window.navigations, (std::vector<std::string> { "https://uvo.example/app?x=1" }));
}

TEST(MainWindow, CreationErrorIsReturned)
{
    testing::FakeApp app;
    app.failing = { "create_window" };
    auto application = testing::make_application(app);
    auto built = application->open_main_window(true);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "moteur web introuvable");
}

TEST(MainWindow, ShowOrderWithAndWithoutThePageEvent)
{
    testing::FakeApp app;
    auto& window = app.add_window("main");
    window.visible = false;
    window.minimized = true;
    show_main_window(app, true);
    EXPECT_EQ(app.log.calls, (Calls { "main.unminimize", "main.show", "main.set_focus", std::string("main.eval ") + std::string(kFocusScript) }));
    EXPECT_TRUE(window.visible && window.focused && !window.minimized);

    app.log.clear();
    show_main_window(app, false);
    EXPECT_EQ(app.log.calls, (Calls { "main.unminimize", "main.show", "main.set_focus" }));
}

TEST(MainWindow, EveryStepIsTriedWhateverFailed)
{
    testing::FakeApp app;
    auto& window = app.add_window("main");
    window.failing = { "unminimize", "show", "set_focus", "eval" };
    show_main_window(app, true);
    EXPECT_EQ(app.log.calls, (Calls { "main.unminimize", "main.show", "main.set_focus", std::string("main.eval ") + std::string(kFocusScript) }));
}

TEST(MainWindow, NothingWithoutAMainWindow)
{
    testing::FakeApp app;
    app.add_window("autre");
    show_main_window(app, true);
    EXPECT_TRUE(app.log.calls.empty());
}

TEST(MainWindow, CloseOfMainIsVetoedAndHidden)
{
    testing::FakeApp app;
    auto& main = app.add_window("main");
    auto& other = app.add_window("autre");
    shell::WindowEvent const close { shell::WindowEventKind::CloseRequested };
    shell::WindowEvent const moved { shell::WindowEventKind::Moved, {}, { 5, 5 } };

    EXPECT_EQ(handle_window_event(main, close), shell::CloseResponse::Prevent);
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(app.log.calls, (Calls { "main.hide" }));

    app.log.clear();
    EXPECT_EQ(handle_window_event(main, moved), shell::CloseResponse::Proceed);
    EXPECT_EQ(handle_window_event(other, close), shell::CloseResponse::Proceed);
    EXPECT_TRUE(app.log.calls.empty());

    main.failing = { "hide" };
    EXPECT_EQ(handle_window_event(main, close), shell::CloseResponse::Prevent) << "a failed hide still vetoes the close";
}

}  // namespace
}  // namespace uvo::core

namespace uvo::core {
namespace {

TEST(MainWindowFit, SizesKeepTheWholeWindowInTheWorkArea)
{
    struct Case {
        shell::Size wanted;
        std::optional<shell::Size> area;
        shell::Size expected;
    };
    Case const cases[] = {
        { { 1200, 820 }, shell::Size { 1920, 1040 }, { 1200, 820 } },
        { { 1200, 820 }, shell::Size { 960, 516 }, { 944, 468 } },  // 1920x1080 at scale 2, a 24 px panel
        { { 400, 560 }, shell::Size { 960, 516 }, { 400, 468 } },
        { { 1200, 820 }, shell::Size { 10, 20 }, { 1, 1 } },
        { { 1200, 820 }, std::nullopt, { 1200, 820 } },
        { { 1200, 820 }, shell::Size { 0, 0 }, { 1200, 820 } },
    };
    for (auto const& c : cases) {
        auto const fitted = fit_inner_size(c.wanted, c.area);
        EXPECT_EQ(fitted, c.expected) << fitted.width << "x" << fitted.height;
    }
}

}  // namespace
}  // namespace uvo::core
