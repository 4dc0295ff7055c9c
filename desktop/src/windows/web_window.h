#pragma once

// A top-level Win32 window whose client area is one web view: the shell's
// Window on Windows, for every window of the application (its permission
// question bar is in question_bar.cpp). The process is per-monitor DPI aware
// (set before the first window exists), so every size and position here is
// in physical pixels; the logical sizes the core gives it are scaled by the
// DPI of the monitor the window is on, when set and on every WM_DPICHANGED.
//
// - Created hidden at CW_USEDEFAULT. Its work area is that of the monitor
//   the window is on, at that monitor's DPI; the core then gives it its
//   initial inner size (scaled by that DPI) and its minimum, shows it after
//   the geometry store has restored it.
// - WM_GETMINMAXINFO keeps the client area at least the minimum the core
//   set, and sets no maximum.
// - WM_CLOSE (title bar, Alt+F4, the taskbar's window menu) goes to the
//   event handler; a Prevent answer keeps the window, which the core hides.
// - WM_SIZE and WM_MOVE become Resized (client size) and Moved (outer
//   top-left) events; the web view follows the client area. A minimise is
//   no size: its WM_SIZE (an empty client area) changes nothing.
// - Once the system destroyed the window (a close let through, WM_NCDESTROY)
//   the object stays until its owner drops it, and every operation on it is
//   an error.
// - Maximising a hidden window is remembered and carried out by the next
//   show, so that a restore never shows the window by itself.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

#include "web_view.h"

namespace uvo::windows_backend {

class Win32WebWindow final : public shell::Window {
public:
    using EventHandler = std::function<shell::CloseResponse(Win32WebWindow&, shell::WindowEvent const&)>;

    // Registers the window class on first use. `icon` may be null (no icon of
    // the application's own); the window does not own it.
    [[nodiscard]] static Result<std::unique_ptr<Win32WebWindow>> create(shell::WindowSpec spec, HICON icon, EventHandler on_event);
    ~Win32WebWindow() override;
    Win32WebWindow(Win32WebWindow const&) = delete;
    Win32WebWindow& operator=(Win32WebWindow const&) = delete;

    // Creates the web view with `factory`; an error leaves the window without one.
    [[nodiscard]] Result<> attach_web_view(WebViewFactory const& factory, WebViewSettings settings);

    [[nodiscard]] HWND hwnd() const { return m_hwnd; }
    // The web view, once attached (null before and once the window is gone).
    [[nodiscard]] WebView* web_view() const { return m_web_view.get(); }
    // Called once the system destroyed the window (WM_NCDESTROY), after its
    // web view was closed; the object is its owner's to drop later.
    using DestroyHandler = std::function<void(Win32WebWindow&)>;
    void on_destroyed(DestroyHandler handler) { m_on_destroyed = std::move(handler); }
    // A secondary window's first show: the core's inner size and, when it
    // gives one, the place of its frame, logical pixels scaled by the DPI
    // of the monitor the window is on.
    [[nodiscard]] Result<> show_secondary(shell::PopupGeometry const& geometry);
    // The work area of the monitor holding `place` (logical pixels of the
    // screen, at the window's DPI), or the nearest one.
    [[nodiscard]] std::optional<shell::WorkArea> work_area_at(shell::Position place) const;

    // shell::Window
    [[nodiscard]] std::string const& label() const override { return m_spec.label; }
    [[nodiscard]] Result<> unminimize() override;
    [[nodiscard]] Result<> show() override;
    // The activation token is empty on Windows: the foreground right comes with
    // the hand-over (AllowSetForegroundWindow), a hotkey or a tray click.
    [[nodiscard]] Result<> set_focus(shell::ActivationToken const& activation) override;
    [[nodiscard]] Result<> hide() override;
    [[nodiscard]] Result<bool> is_visible() override;
    [[nodiscard]] Result<bool> is_focused() override;
    [[nodiscard]] Result<> eval(std::string_view script) override;
    [[nodiscard]] Result<> navigate(url::Url const& url) override;
    void stop_load() override;
    [[nodiscard]] Result<> set_title(std::string_view title) override;
    void close() override;
    [[nodiscard]] Result<shell::Size> inner_size() override;
    [[nodiscard]] Result<shell::Position> outer_position() override;
    [[nodiscard]] Result<bool> is_maximized() override;
    [[nodiscard]] Result<bool> is_minimized() override;
    [[nodiscard]] Result<bool> is_fullscreen() override;
    [[nodiscard]] Result<bool> is_decorated() override;
    [[nodiscard]] Result<> set_decorations(bool decorated) override;
    [[nodiscard]] Result<> set_outer_position(shell::Position position) override;
    [[nodiscard]] Result<> set_inner_size(shell::Size size) override;
    [[nodiscard]] Result<> maximize() override;
    [[nodiscard]] Result<> set_fullscreen(bool fullscreen) override;
    [[nodiscard]] std::optional<shell::Size> work_area() override;
    [[nodiscard]] Result<> set_initial_size(shell::Size inner, shell::Size minimum) override;
    // Zoom, permission answers and notification clicks go to the web view.
    [[nodiscard]] Result<double> zoom() override;
    [[nodiscard]] Result<> set_zoom(double level) override;
    // The question bar: a strip above the web view with the question and
    // its two buttons, labelled as it says, which has the keyboard focus
    // while it shows, on the button the question names (Return answers with
    // the focused button, Tab moves to the other, as in a dialog; Escape
    // gives the question's answer to it). The answer goes to the permission
    // handler.
    [[nodiscard]] Result<> ask_permission(shell::PermissionQuestion const& question) override;
    void end_permission_question() override;
    using PermissionHandler = std::function<void(shell::PermissionAnswer)>;
    void on_permission_answer(PermissionHandler handler) { m_on_permission_answer = std::move(handler); }
    static constexpr int kAllowButton = 2001;
    static constexpr int kRefuseButton = 2002;
    // A key pressed on one of the window's own controls (WPARAM and LPARAM
    // of its WM_KEYDOWN or WM_SYSKEYDOWN): the window's keys apply as in
    // the web view; nonzero when the key was taken.
    static constexpr UINT kControlKeyMessage = WM_APP + 40;
    static constexpr int kEscapeCommand = 2003;
    void settle_permission(std::uint64_t request_id, bool granted) override;
    void end_hung_page() override;
    void page_notification_clicked(std::uint64_t notification_id) override;
    void close_page_notification(std::uint64_t notification_id) override;

    // The window class, for the tests that look the window up.
    static constexpr wchar_t const* kClassName = L"UvoMainWindow";

private:
    Win32WebWindow(shell::WindowSpec spec, EventHandler on_event);

    // The window's messages (window_procedure.h).
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    // An error once the system destroyed the window (WM_NCDESTROY).
    [[nodiscard]] Result<> alive() const;

    [[nodiscard]] UINT dpi() const;
    // The work area (without the taskbar) of the window's monitor, in
    // logical pixels at `dpi`.
    [[nodiscard]] std::optional<shell::Size> logical_work_area(UINT dpi) const;
    // The outer size whose client area is `inner` at `dpi` with the current styles.
    [[nodiscard]] SIZE outer_for_inner(shell::Size inner, UINT dpi) const;
    [[nodiscard]] static std::uint32_t scale(std::uint32_t logical, UINT dpi);
    void fit_web_view();
    void emit(shell::WindowEvent const& event);

    shell::WindowSpec m_spec;
    // The least client area, logical pixels: none until the core sets it.
    shell::Size m_min_inner_size {};
    EventHandler m_on_event;
    DestroyHandler m_on_destroyed;
    PermissionHandler m_on_permission_answer;
    // The question bar's windows, made on the first question.
    struct QuestionBar {
        HWND text { nullptr };
        HWND allow { nullptr };
        HWND refuse { nullptr };
        HFONT font { nullptr };
        bool shown { false };
        shell::PermissionAnswer on_escape { shell::PermissionAnswer::Dismissed };
    } m_bar;
    void layout_bar(RECT const& client, int height);
    [[nodiscard]] int bar_height() const;
    HWND m_hwnd { nullptr };
    std::unique_ptr<WebView> m_web_view;
    shell::Events* m_events { nullptr };  // the core, which the web view reports to as well
    bool m_maximize_on_show { false };
    // Full screen: the styles and placement to go back to.
    struct Windowed {
        LONG_PTR style {};
        WINDOWPLACEMENT placement {};
    };
    std::optional<Windowed> m_windowed;
};

}  // namespace uvo::windows_backend
