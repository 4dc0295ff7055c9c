#pragma once

// The web view inside a Win32 window, as the window sees it. The Windows
// build's web view is WebView2 (webview2/); the tests that run under
// Wine, which has no WebView2 Runtime, give the window a recording double
// instead (tests/unit/windows_gui/test_app.h). Everything else of the window
// (the Win32 object, its sizes, DPI, close, show, focus) is the same in both.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <cstdint>
#include <string_view>

#include <uvo/base/error.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

namespace uvo::windows_backend {

class WebView {
public:
    virtual ~WebView() = default;

    // The web view fills this rectangle of its parent's client area.
    virtual void set_bounds(RECT const& bounds) = 0;
    virtual void set_visible(bool visible) = 0;
    // Gives the web view the keyboard focus inside its (active) parent.
    virtual void take_focus() = 0;
    // The parent window moved: popups of the page follow it.
    virtual void parent_moved() = 0;

    // Loading is not awaited; before the engine is ready the request waits.
    [[nodiscard]] virtual Result<> navigate(std::string const& url_text) = 0;
    // Runs in the document shown at this moment; the result is not awaited.
    [[nodiscard]] virtual Result<> eval(std::string_view script) = 0;
    // Stops the top-level load under way (shell::Window::stop_load).
    virtual void stop_load() { }

    // The page's zoom level, 1 for 100 %.
    [[nodiscard]] virtual Result<double> zoom() { return fail("zoom non pris en charge par cette vue web"); }
    [[nodiscard]] virtual Result<> set_zoom(double) { return fail("zoom non pris en charge par cette vue web"); }
    // Answers a permission request the core left pending.
    virtual void settle_permission(std::uint64_t, bool) { }
    // The user clicked the desktop notification shown for the page's.
    virtual void page_notification_clicked(std::uint64_t) { }
    // The desktop notification shown for the page's is over: the page hears
    // that it closed and the view lets go of it.
    virtual void close_page_notification(std::uint64_t) { }
    // Carries out a command of the core's key table (reload, history,
    // close) taken from a key the view itself did not see.
    virtual void run_command(shell::PageCommand) { }
    // Ends the page whose process does not answer, for it to load again
    // (shell::Window::end_hung_page).
    virtual void end_hung_page() { }
};

// What the window gives its web view.
struct WebViewSettings {
    std::filesystem::path data_folder;   // LocalAppData\<identifier>
    std::string document_start_script;   // for the top-level document only
    bool dev_tools { false };            // the engine's developer tools, at the core's word
    // Every top-level navigation, decided by the core, which carries the
    // decision out: true when the address may load in this web view.
    std::function<bool(std::string_view url_text)> on_navigation;
    // Every request of a new window, which the core decides: it makes a
    // secondary window for it (whose web view, made with this one as its
    // opener, answers the request while this call runs), or carries the
    // address out otherwise (it loads it in this window through navigate
    // when it may stay). A request no web view answered opens no window.
    std::function<void(shell::NewWindowRequest const& request)> on_new_window;
    // A secondary window's web view: the view of its opener, whose page's
    // request (on_new_window, under way) the new view answers, in the
    // opener's engine, as its window.open's window (window.opener).
    WebView* opener { nullptr };
    // A secondary window's view is the request's window, about to load its
    // page: what the opener asked for (window.open's size and place, 0
    // where it asked none), for the window to take its size and place, and
    // show.
    std::function<void(shell::Size inner, shell::Position place)> on_popup_ready;
    // The engine failed after the window was created (it started, then
    // could not make the view): the application cannot go on.
    std::function<void(Error const&)> on_failure;
    // The page's other events go to the core with the window they are of:
    // a load's progress, loads finished and failed, a dead page process, keys, permission
    // requests, downloads and notifications. Both outlive the web view.
    shell::Events* events { nullptr };
    shell::Window* window { nullptr };
};

// What a web view posts to its parent when its page asked to close its
// window (window.close()): the window tells the core once the engine's
// handler has returned.
inline constexpr UINT kPageCloseMessage = WM_APP + 41;

// Creates the web view inside `parent`. An engine that cannot start (for
// WebView2: the loader or the Runtime is missing) is an error, returned after
// the user was told where to get the Runtime.
using WebViewFactory = std::function<Result<std::unique_ptr<WebView>>(HWND parent, WebViewSettings settings)>;

// The web view the executable was linked with: WebView2 in uvo.exe
// (webview2_entry.cpp), the recording double in the test variant.
[[nodiscard]] WebViewFactory linked_web_view_factory();

}  // namespace uvo::windows_backend
