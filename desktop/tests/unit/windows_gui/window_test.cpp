/*
 * Checks the real Win32 window from the outside: a test makes a window, drives it with sent
 * messages or direct calls, then compares what Win32 reports with what the web view double wrote
 * in the shared WebViewLog. Most tests go through TestApp, where the real core answers the
 * window's events; build_main must succeed before the window handle is read. The others use
 * LoneWindow, which records the events and lets every close proceed. Expected sizes are mostly
 * computed from logical sizes and the window's DPI, so the same assertions hold at 96 and at 144
 * DPI.
 */
#include <gtest/gtest.h>

#include <uvo/core/app_address.h>
#include <uvo/core/bridge.h>
#include <uvo/core/main_window.h>

#include "test_app.h"

namespace uvo::windows_backend::testing {
namespace {

// The DPI Wine gives every monitor: the LogPixels setting of the prefix, 96
// when unset. The 144-DPI run of this suite uses a prefix that sets it.
UINT configured_dpi()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type flag makes the call fail for a value that is not a DWORD; that, a missing value and
    // a stored 0 all end in the default of 96.
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS && value)
        return value;
    return USER_DEFAULT_SCREEN_DPI;
}

LONG scaled(LONG logical, UINT dpi)
{
    // MulDiv rounds to the nearest pixel and keeps a 64-bit product: 400 logical pixels are 400 at
    // 96 DPI and 600 at 144.
    return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

SIZE client_size(HWND hwnd)
{
    RECT client {};
    ::GetClientRect(hwnd, &client);
    // Physical pixels, without the frame.
    return { client.right - client.left, client.bottom - client.top };
}

// The work area of the window's monitor, in logical pixels.
shell::Size logical_work_area(HWND hwnd)
{
    MONITORINFO monitor {};
    // GetMonitorInfoW fails unless the structure's size is filled in first.
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    UINT const dpi = ::GetDpiForWindow(hwnd);
    // The inverse of scaled(): a work area of 1920 × 1080 physical pixels is 1280 × 720 logical
    // ones at 144 DPI.
    return { static_cast<std::uint32_t>(::MulDiv(monitor.rcWork.right - monitor.rcWork.left, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi))),
        static_cast<std::uint32_t>(::MulDiv(monitor.rcWork.bottom - monitor.rcWork.top, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi))) };
}

Result<> build_main(TestApp& app, bool visible)
{
    return app.build_main(visible);
}

TEST(Window, TitledUvoWithItsLogicalSizeScaledByTheDpi)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(build_main(app, true));
    HWND const hwnd = app.main()->hwnd();

    wchar_t title[16] {};
    ::GetWindowTextW(hwnd, title, 16);
    EXPECT_STREQ(title, L"Uvo");
    wchar_t class_name[32] {};
    ::GetClassNameW(hwnd, class_name, 32);
    EXPECT_STREQ(class_name, Win32WebWindow::kClassName);
    EXPECT_TRUE(::IsWindowVisible(hwnd));

    UINT const dpi = ::GetDpiForWindow(hwnd);
    // Holds only because main() makes the process DPI aware before any window exists; an unaware
    // process would be told 96 whatever the setting.
    EXPECT_EQ(dpi, configured_dpi());
    // 1200 × 820 where the work area has room for it (at 96 DPI on the
    // suite's 1920 × 1080), cut to it where not (at 144 DPI).
    shell::Size const logical = core::fit_inner_size({ 1200, 820 }, logical_work_area(hwnd));
    SIZE const size = client_size(hwnd);
    EXPECT_EQ(size.cx, scaled(static_cast<LONG>(logical.width), dpi));
    EXPECT_EQ(size.cy, scaled(static_cast<LONG>(logical.height), dpi));
    // The two checks above take their expected size from fit_inner_size itself, so a wrong cut
    // would pass them. At 96 DPI the full 1200 × 820 is expected as plain numbers.
    if (dpi == USER_DEFAULT_SCREEN_DPI) {
        EXPECT_EQ(logical, (shell::Size { 1200, 820 }));
    }
    std::printf("DPI %u: content area %ld x %ld\n", dpi, size.cx, size.cy);
    // The web view fills the client area.
    EXPECT_EQ(app.web->bounds.right - app.web->bounds.left, size.cx);
    EXPECT_EQ(app.web->bounds.bottom - app.web->bounds.top, size.cy);

    // The page: the app address, with the bridge script for the top-level document.
    EXPECT_EQ(app.web->navigations, (std::vector<std::string> { "https://uvo.example/" }));
    // The first two arguments repeat TestApp's configuration. The script gets the origin without
    // the trailing slash that the navigated address has.
    EXPECT_EQ(app.web->settings.document_start_script,
        core::desktop_bridge_script("https://uvo.example", "0.1.0", "windows"));
}

TEST(Window, ContentAreaNeverSmallerThanTheMinimum)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(build_main(app, true));
    HWND const hwnd = app.main()->hwnd();
    UINT const dpi = ::GetDpiForWindow(hwnd);

    // What a drag of the border is held to.
    MINMAXINFO info {};
    ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // An empty rectangle grown by the frame ends up as the frame alone: left and top go negative,
    // right and bottom positive, and the differences are the total border thickness.
    // ptMinTrackSize is an outer size, so this is taken off before comparing with the content
    // minimum.
    RECT frame { 0, 0, 0, 0 };
    ::AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
        static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
    EXPECT_EQ(info.ptMinTrackSize.x - (frame.right - frame.left), scaled(400, dpi));
    EXPECT_EQ(info.ptMinTrackSize.y - (frame.bottom - frame.top), scaled(560, dpi));

    // A resize below it stops at it; there is no upper limit.
    ::SetWindowPos(hwnd, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
    // The 100 × 100 asked for above was an outer size, well below the minimum in both directions.
    SIZE const small = client_size(hwnd);
    EXPECT_EQ(small.cx, scaled(400, dpi));
    EXPECT_EQ(small.cy, scaled(560, dpi));
    // set_inner_size takes physical pixels: 3000 × 2000 is expected unscaled at any DPI, while the
    // 400 × 560 minimum is scaled.
    ASSERT_TRUE(app.main()->set_inner_size({ 3000, 2000 }));
    SIZE const large = client_size(hwnd);
    EXPECT_EQ(large.cx, 3000);
    EXPECT_EQ(large.cy, 2000);
}

TEST(Window, AMoveToAMonitorOfAnotherDpiTakesTheSystemsRectangleAndTheWebViewFollows)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(build_main(app, true));
    // The message is sent by hand, so no second monitor is needed. It carries the new DPI in both
    // words of WPARAM and the suggested outer rectangle by pointer.
    HWND const hwnd = app.main()->hwnd();
    // What the system sends when the window reaches a 192-DPI monitor.
    RECT suggested { 100, 80, 100 + 2430, 80 + 1700 };
    ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    RECT outer {};
    ::GetWindowRect(hwnd, &outer);
    EXPECT_EQ(outer.left, 100);
    EXPECT_EQ(outer.top, 80);
    EXPECT_EQ(outer.right - outer.left, 2430);
    EXPECT_EQ(outer.bottom - outer.top, 1700);
    // The client size depends on the frame, so the web view is compared with the client area as it
    // now is, not with fixed numbers.
    SIZE const size = client_size(hwnd);
    EXPECT_EQ(app.web->bounds.right - app.web->bounds.left, size.cx);
    EXPECT_EQ(app.web->bounds.bottom - app.web->bounds.top, size.cy);
}

TEST(Window, CloseHidesAndShowBringsItBackWithThePageEvent)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(build_main(app, true));
    HWND const hwnd = app.main()->hwnd();

    // The title bar's button, Alt+F4 and the taskbar's menu all send WM_CLOSE.
    ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
    // The core answers the close by hiding, so the handle must outlive it; LoneWindow's handler
    // shows the other outcome.
    EXPECT_TRUE(::IsWindow(hwnd));
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    EXPECT_FALSE(app.web->visible);
    ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    // DefWindowProc turns SC_CLOSE into another WM_CLOSE, here for a window that is already
    // hidden.
    EXPECT_TRUE(::IsWindow(hwnd));

    core::show_main_window(app, true);
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    EXPECT_TRUE(app.web->visible);
    EXPECT_EQ(app.web->scripts, (std::vector<std::string> { std::string(core::kFocusScript) }));
    // The same page: nothing was reloaded.
    EXPECT_EQ(app.web->navigations.size(), 1u);

    // A minimised window comes back un-minimised; without the page event for a second launch.
    ::ShowWindow(hwnd, SW_MINIMIZE);
    ASSERT_TRUE(::IsIconic(hwnd));
    core::show_main_window(app, false);
    EXPECT_FALSE(::IsIconic(hwnd));
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    // Still the one script of the first show: passing false added none.
    EXPECT_EQ(app.web->scripts.size(), 1u);
}

// The window alone, with a recording event handler in place of the core.
struct LoneWindow {
    std::shared_ptr<WebViewLog> web = std::make_shared<WebViewLog>();
    std::vector<shell::WindowEvent> events;
    // Declared last, so destroyed first: an event raised while the window goes away still finds
    // the vector alive.
    std::unique_ptr<Win32WebWindow> window;

    // A constructor returns no result, so failure shows as a null window; tests assert on it
    // before anything else.
    explicit LoneWindow(shell::Size inner = { 800, 600 }, shell::Size min_inner = { 400, 300 })
    {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.title = "Uvo";
        // The handler captures this, so a LoneWindow must stay where it was built. Proceed lets
        // WM_CLOSE destroy the window.
        auto created = Win32WebWindow::create(std::move(spec), nullptr, [this](Win32WebWindow&, shell::WindowEvent const& event) {
            events.push_back(event);
            return shell::CloseResponse::Proceed;
        });
        if (!created)
            return;
        // The three steps below run in order and stop at the first failure, which drops the window
        // again.
        window = std::move(*created);
        // What the core does with a window it made, before its first show.
        if (!core::set_initial_size(*window, inner, min_inner) || !window->attach_web_view(recording_factory(web), {}) || !window->show())
            window.reset();
    }
};

TEST(Window, SizesLargerThanTheWorkAreaAreCutToItFrameIncluded)
{
    // Both the size and the minimum exceed the work area, so cutting the size alone would not be
    // enough.
    LoneWindow lone({ 6000, 5000 }, { 5000, 4000 });
    ASSERT_TRUE(lone.window);
    HWND const hwnd = lone.window->hwnd();
    MONITORINFO monitor {};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor));
    LONG const room_x = monitor.rcWork.right - monitor.rcWork.left;
    LONG const room_y = monitor.rcWork.bottom - monitor.rcWork.top;

    RECT outer {};
    ::GetWindowRect(hwnd, &outer);
    EXPECT_LE(outer.right - outer.left, room_x);
    EXPECT_LE(outer.bottom - outer.top, room_y);
    // The minimum too: a drag of the border can make the window fit again.
    MINMAXINFO info {};
    ::SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_LE(info.ptMinTrackSize.x, room_x);
    EXPECT_LE(info.ptMinTrackSize.y, room_y);
    std::printf("work area %ld x %ld: window %ld x %ld, minimum %ld x %ld\n", room_x, room_y, outer.right - outer.left,
        outer.bottom - outer.top, info.ptMinTrackSize.x, info.ptMinTrackSize.y);
}

TEST(Window, AMinimiseIsNoSizeForTheCoreNorForTheWebView)
{
    LoneWindow lone;
    ASSERT_TRUE(lone.window);
    HWND const hwnd = lone.window->hwnd();
    // A copy, since the log's own rectangle changes with every set_bounds.
    RECT const bounds = lone.web->bounds;
    // The log's bounds start out empty; without this check, comparing zero with zero below would
    // prove nothing.
    ASSERT_GT(bounds.right - bounds.left, 0);
    lone.events.clear();

    ::ShowWindow(hwnd, SW_MINIMIZE);
    ASSERT_TRUE(::IsIconic(hwnd));
    // Other kinds of event may come, or none at all; only Resized is ruled out.
    for (auto const& event : lone.events) {
        EXPECT_NE(event.kind, shell::WindowEventKind::Resized) << event.size.width << " x " << event.size.height;
    }
    EXPECT_EQ(lone.web->bounds.right - lone.web->bounds.left, bounds.right - bounds.left);
    EXPECT_EQ(lone.web->bounds.bottom - lone.web->bounds.top, bounds.bottom - bounds.top);

    // The restore is a size again.
    lone.events.clear();
    ::ShowWindow(hwnd, SW_RESTORE);
    bool resized = false;
    for (auto const& event : lone.events)
        resized = resized || (event.kind == shell::WindowEventKind::Resized && event.size.width > 0);
    EXPECT_TRUE(resized);
}

TEST(Window, AfterTheSystemDestroyedItEveryOperationIsAnError)
{
    LoneWindow lone;
    ASSERT_TRUE(lone.window);
    // A close let through: the system destroys the window, the object stays.
    ::SendMessageW(lone.window->hwnd(), WM_CLOSE, 0, 0);
    // The object drops its handle once the window is destroyed, which is how later calls can tell.
    ASSERT_EQ(lone.window->hwnd(), nullptr);
    Win32WebWindow& window = *lone.window;
    // Compares the exact message, with the label from the spec, so a failure for another reason
    // does not count. It is generic because the operations return different Result types.
    auto const gone = [](auto const& result) { return !result && result.error().message == "la fenêtre main n'existe plus"; };
    EXPECT_TRUE(gone(window.show()));
    EXPECT_TRUE(gone(window.hide()));
    EXPECT_TRUE(gone(window.unminimize()));
    EXPECT_TRUE(gone(window.set_focus({})));
    // For the queries, a successful answer of false is not enough: the test is whether the Result
    // holds an error, not what value it holds.
    EXPECT_TRUE(gone(window.is_visible()));
    EXPECT_TRUE(gone(window.is_focused()));
    EXPECT_TRUE(gone(window.is_maximized()));
    EXPECT_TRUE(gone(window.is_minimized()));
    EXPECT_TRUE(gone(window.is_fullscreen()));
    EXPECT_TRUE(gone(window.is_decorated()));
    EXPECT_TRUE(gone(window.inner_size()));
    EXPECT_TRUE(gone(window.outer_position()));
    EXPECT_TRUE(gone(window.set_inner_size({ 500, 500 })));
    EXPECT_TRUE(gone(window.set_outer_position({ 10, 10 })));
    EXPECT_TRUE(gone(window.set_decorations(false)));
    EXPECT_TRUE(gone(window.maximize()));
    EXPECT_TRUE(gone(window.set_fullscreen(true)));
    EXPECT_TRUE(gone(window.eval("1")));
}

TEST(Window, StartedAtLoginStaysHiddenUntilShown)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(build_main(app, false));
    HWND const hwnd = app.main()->hwnd();
    // Runs whatever was posted during creation, so that a late show would be caught by the checks
    // below.
    pump_messages();
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    EXPECT_FALSE(app.web->visible);

    core::show_main_window(app, false);
    EXPECT_TRUE(::IsWindowVisible(hwnd));
}

TEST(Window, NavigationsAreDecidedByThePolicyAndCarriedOutByTheCore)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(build_main(app, true));
    // The callbacks the core handed to the web view factory. Calling them directly plays the part
    // of the web view asking for a decision.
    auto const& web = app.web->settings;
    struct Case {
        std::string target;
        bool stays;
        std::vector<std::string> opened;
    };
    // Three outcomes: the page stays in the window, the address goes to the opener, or neither, as
    // for the application's own scheme and text that is no URL.
    Case const cases[] = {
        { "https://uvo.example/notes?id=1", true, {} },
        { "about:blank", true, {} },
        { "https://elsewhere.example/page", false, { "https://elsewhere.example/page" } },
        { "mailto:someone@example.com", false, { "mailto:someone@example.com" } },
        { "uvo://auth?code=abcdefgh", false, {} },
        { "not a url", false, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        // The opener's list grows over the whole test, so it is emptied to leave just this case's
        // calls.
        app.opener_service.opened.clear();
        EXPECT_EQ(web.on_navigation(c.target), c.stays);
        EXPECT_EQ(app.opener_service.opened, c.opened);
    }
    // A click's new-window request: the app's own page loads in the window, a blank
    // popup is dropped, a foreign page goes to the opener.
    Case const new_windows[] = {
        { "https://uvo.example/notes", true, {} },
        { "about:blank", false, {} },
        { "https://elsewhere.example/", false, { "https://elsewhere.example/" } },
    };
    for (auto const& c : new_windows) {
        SCOPED_TRACE(c.target);
        app.opener_service.opened.clear();
        // Also removes the first load made by build_main, so that a kept request must show up as
        // exactly one navigation.
        app.web->navigations.clear();
        web.on_new_window({ shell::NewWindowSource::Script, true, c.target });
        EXPECT_EQ(app.web->navigations, c.stays ? std::vector<std::string> { c.target } : std::vector<std::string> {});
        EXPECT_EQ(app.opener_service.opened, c.opened);
    }
}

}  // namespace
}  // namespace uvo::windows_backend::testing
