/*
 * Checks that the main window's place, size and maximised state survive a restart, using app
 * objects built inside the test process. Two apps built in turn on the same temporary folder stand
 * for two runs: the first writes the state file in its exit event, and the second reads it while
 * building its window. The first is destroyed before the second is built. The monitor list is also
 * compared with what Windows reports.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <uvo/core/app_address.h>
#include <uvo/core/main_window.h>

#include "monitors.h"
#include "test_app.h"

namespace uvo::windows_backend::testing {
namespace {

// Screen coordinates with the frame included, the same measure SetWindowPos takes.
RECT outer_rect(HWND hwnd)
{
    RECT rect {};
    ::GetWindowRect(hwnd, &rect);
    return rect;
}

// The area inside the frame, which is what the state file's width and height describe.
SIZE client_size(HWND hwnd)
{
    RECT client {};
    ::GetClientRect(hwnd, &client);
    return { client.right - client.left, client.bottom - client.top };
}

Result<> build_main(TestApp& app, bool visible)
{
    return app.build_main(visible);
}

TEST(Geometry, MonitorsAreTheSystemsWithThePrimaryAtTheOrigin)
{
    auto const monitors = current_monitors();
    ASSERT_FALSE(monitors.empty());
    bool primary = false;
    // At least one monitor has to sit at 0,0 with a real size; its place in the list doesn't
    // matter.
    for (auto const& monitor : monitors)
        primary = primary || (monitor.position == shell::Position { 0, 0 } && monitor.size.width > 0 && monitor.size.height > 0);
    EXPECT_TRUE(primary);
    EXPECT_EQ(monitors.size(), static_cast<std::size_t>(::GetSystemMetrics(SM_CMONITORS)));
}

TEST(Geometry, SizeAndPositionComeBackAfterAQuitAndARestart)
{
    TempFolder folder;
    auto const file = folder.path() / ".window-state.json";
    {
        TestApp first(folder.path());
        ASSERT_TRUE(build_main(first, true));
        HWND const hwnd = first.main()->hwnd();
        // The user moves and resizes the window.
        ::SetWindowPos(hwnd, nullptr, 130, 90, 900, 700, SWP_NOZORDER);
        // Quit from the tray: the store writes its file on the exit event.
        first.application->on_exit(); // "Quitter Uvo": the exit event saves
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto const saved = core::WindowStateStore::parse(text.str());
    // Stops here on unreadable content, because the lines below dereference the result.
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->contains("main"));
    EXPECT_EQ(saved->at("main").x, 130);
    EXPECT_EQ(saved->at("main").y, 90);

    TestApp second(folder.path());
    ASSERT_TRUE(build_main(second, true));
    HWND const hwnd = second.main()->hwnd();
    RECT const outer = outer_rect(hwnd);
    EXPECT_EQ(outer.left, 130);
    EXPECT_EQ(outer.top, 90);
    EXPECT_EQ(outer.right - outer.left, 900);
    EXPECT_EQ(outer.bottom - outer.top, 700);
    // The two measures differ: the outer width comes back as 900, while the saved width is that of
    // the client area.
    EXPECT_EQ(static_cast<std::uint32_t>(client_size(hwnd).cx), saved->at("main").width);
}

TEST(Geometry, MaximisedComesBackMaximisedWithoutShowingAHiddenWindow)
{
    TempFolder folder;
    auto const file = folder.path() / ".window-state.json";
    {
        TestApp first(folder.path());
        ASSERT_TRUE(build_main(first, true));
        HWND const hwnd = first.main()->hwnd();
        ::SetWindowPos(hwnd, nullptr, 40, 50, 800, 640, SWP_NOZORDER);
        ::ShowWindow(hwnd, SW_MAXIMIZE);
        // Saved while maximised, so the file has to keep the normal position 40,50 along with the
        // state.
        first.application->on_exit(); // "Quitter Uvo": the exit event saves
    }
    TestApp second(folder.path());
    ASSERT_TRUE(build_main(second, false)); // started at login
    HWND const hwnd = second.main()->hwnd();
    // Restoring a maximised state must not show the window, although SW_MAXIMIZE by itself would.
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    core::show_main_window(second, false);
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    EXPECT_TRUE(::IsZoomed(hwnd));
    // Leaving the maximised state gives the saved size at the saved place.
    ::ShowWindow(hwnd, SW_RESTORE);
    RECT const outer = outer_rect(hwnd);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 50);
}

TEST(Geometry, APositionOffEveryMonitorIsNotRestoredButTheSizeIs)
{
    TempFolder folder;
    auto const file = folder.path() / ".window-state.json";
    // The file is written by hand, since a real run would not normally leave a window at
    // 60000,60000.
    core::WindowStateEntry entry;
    entry.width = 700;
    entry.height = 600;
    entry.x = 60000;
    entry.y = 60000;
    {
        std::ofstream out(file, std::ios::binary);
        out << core::WindowStateStore::serialize({ { "main", entry } });
    }
    TestApp app(folder.path());
    ASSERT_TRUE(build_main(app, true));
    HWND const hwnd = app.main()->hwnd();
    RECT const outer = outer_rect(hwnd);
    // Where the window lands instead is left open; it only has to differ from the saved corner.
    EXPECT_LT(outer.left, 60000);
    EXPECT_LT(outer.top, 60000);
    SIZE const size = client_size(hwnd);
    // The entry's 700 by 600 is compared with the client area, so the outer window is larger by
    // its frame.
    EXPECT_EQ(size.cx, 700);
    EXPECT_EQ(size.cy, 600);
}

}  // namespace
}  // namespace uvo::windows_backend::testing
