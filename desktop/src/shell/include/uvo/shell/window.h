#pragma once

// A window and its web view, as the core asks for them: shown, focused,
// placed and sized, navigated, zoomed, its permission questions asked and
// settled. Its events reach the core through Events (events.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <uvo/base/error.h>
#include <uvo/shell/types.h>
#include <uvo/url/url.h>

namespace uvo::shell {

class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual std::string const& label() const = 0;

    [[nodiscard]] virtual Result<> unminimize() = 0;
    [[nodiscard]] virtual Result<> show() = 0;
    // Gives the keyboard focus and brings the window to the front, with the
    // launch's activation token when a forwarded launch brings it forward.
    [[nodiscard]] virtual Result<> set_focus(ActivationToken const& activation) = 0;
    [[nodiscard]] virtual Result<> hide() = 0;
    [[nodiscard]] virtual Result<bool> is_visible() = 0;
    [[nodiscard]] virtual Result<bool> is_focused() = 0;

    // Runs a script in the page currently shown; the result is not awaited.
    [[nodiscard]] virtual Result<> eval(std::string_view script) = 0;
    [[nodiscard]] virtual Result<> navigate(url::Url const& url) = 0;
    // Stops the top-level load under way. The engine's report of the
    // stopped load reaches Events::on_load_failed as LoadErrorClass::Stopped;
    // nothing follows when no load was under way.
    virtual void stop_load() = 0;
    // The text of the window's title bar, which its page cannot change.
    [[nodiscard]] virtual Result<> set_title(std::string_view title) = 0;
    // Closes the window for good, with its page (not a close request):
    // Events::on_window_destroyed follows.
    virtual void close() = 0;

    // Geometry, physical pixels.
    [[nodiscard]] virtual Result<Size> inner_size() = 0;
    [[nodiscard]] virtual Result<Position> outer_position() = 0;
    [[nodiscard]] virtual Result<bool> is_maximized() = 0;
    [[nodiscard]] virtual Result<bool> is_minimized() = 0;
    [[nodiscard]] virtual Result<bool> is_fullscreen() = 0;
    [[nodiscard]] virtual Result<bool> is_decorated() = 0;
    [[nodiscard]] virtual Result<> set_decorations(bool decorated) = 0;
    [[nodiscard]] virtual Result<> set_outer_position(Position position) = 0;
    [[nodiscard]] virtual Result<> set_inner_size(Size size) = 0;
    [[nodiscard]] virtual Result<> maximize() = 0;
    [[nodiscard]] virtual Result<> set_fullscreen(bool fullscreen) = 0;
    // The size of the work area (the monitor without its panels) the window
    // opens on, logical pixels; none when the toolkit cannot tell.
    [[nodiscard]] virtual std::optional<Size> work_area() = 0;
    // The inner size the window first shows at and the least the user can
    // make it, logical pixels, both in force from the first show. Set by the
    // core right after create_window, before the geometry's restore, whose
    // size then wins over the first.
    [[nodiscard]] virtual Result<> set_initial_size(Size inner, Size minimum) = 0;

    // The page's zoom level, 1 for 100 %.
    [[nodiscard]] virtual Result<double> zoom() = 0;
    [[nodiscard]] virtual Result<> set_zoom(double level) = 0;

    // The permission question bar above the page: shows the question with
    // its two buttons, the keyboard focus and keys as it says; the user's
    // answer reaches Events::on_permission_answer. One question at a time:
    // a new one replaces the last. The bar stays until end_permission_question.
    [[nodiscard]] virtual Result<> ask_permission(PermissionQuestion const& question) = 0;
    virtual void end_permission_question() = 0;
    // Ends the page whose process does not answer, by the engine's own
    // means, for it to come back: where the backend ends the process
    // itself, its end is then reported as any dead web process
    // (Events::on_web_process_gone), whose rules load the page again.
    virtual void end_hung_page() = 0;
    // Answers a request that Events::on_permission_request left pending;
    // also during Events::on_window_destroyed and Events::on_exit, when the
    // core answers those still pending.
    virtual void settle_permission(std::uint64_t request_id, bool granted) = 0;
    // Tells the page that the user clicked its notification.
    virtual void page_notification_clicked(std::uint64_t notification_id) = 0;
    // The page's notification is over on the desktop (dismissed, expired,
    // closed after a click, or never shown at all): the page hears that it
    // closed, and the backend lets go of it. Nothing for one the page closed
    // already.
    virtual void close_page_notification(std::uint64_t notification_id) = 0;
};

}  // namespace uvo::shell
