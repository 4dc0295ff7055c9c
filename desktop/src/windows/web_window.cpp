#include "web_window.h"

#include <algorithm>
#include <utility>

#include "key_input.h"
#include "win32_text.h"
#include "window_class.h"
#include "window_procedure.h"

namespace uvo::windows_backend {

namespace {

constexpr DWORD kDecoratedStyle = WS_OVERLAPPEDWINDOW;
// Window coordinates are 16-bit in parts of the system.
constexpr LONG kNoMaximum = 32767;
constexpr DWORD kFrameStyles = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

Result<> checked(BOOL ok, std::string_view what)
{
    if (!ok)
        return std::unexpected(win32_error(what));
    return {};
}

}  // namespace

Win32WebWindow::Win32WebWindow(shell::WindowSpec spec, EventHandler on_event)
    : m_spec(std::move(spec))
    , m_on_event(std::move(on_event))
{
}

Win32WebWindow::~Win32WebWindow()
{
    m_web_view.reset();
    if (m_hwnd) {
        ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(m_hwnd);
    }
    if (m_bar.font)
        ::DeleteObject(m_bar.font);
}

Result<std::unique_ptr<Win32WebWindow>> Win32WebWindow::create(shell::WindowSpec spec, HICON icon, EventHandler on_event)
{
    HINSTANCE const instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_procedure<&Win32WebWindow::handle>;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kClassName;
    window_class.hIcon = icon;
    window_class.hIconSm = icon;
    if (auto registered = register_window_class_once(window_class, "classe de fenêtre"); !registered)
        return std::unexpected(registered.error());

    std::unique_ptr<Win32WebWindow> window(new Win32WebWindow(std::move(spec), std::move(on_event)));
    std::wstring const title = widen(window->m_spec.title);
    HWND const hwnd = ::CreateWindowExW(0, kClassName, title.c_str(), kDecoratedStyle,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, window.get());
    if (!hwnd)
        return std::unexpected(win32_error("fenêtre non créée"));
    if (icon) {
        ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    return window;
}

Result<> Win32WebWindow::attach_web_view(WebViewFactory const& factory, WebViewSettings settings)
{
    shell::Events* const events = settings.events;
    auto view = factory(m_hwnd, std::move(settings));
    if (!view)
        return std::unexpected(view.error());
    m_web_view = std::move(*view);
    m_events = events;
    m_web_view->set_visible(::IsWindowVisible(m_hwnd) != FALSE);
    fit_web_view();
    return {};
}

Result<double> Win32WebWindow::zoom()
{
    if (!m_web_view)
        return fail("pas de vue web");
    return m_web_view->zoom();
}

Result<> Win32WebWindow::set_zoom(double level)
{
    if (!m_web_view)
        return fail("pas de vue web");
    return m_web_view->set_zoom(level);
}

void Win32WebWindow::end_hung_page()
{
    if (m_web_view)
        m_web_view->end_hung_page();
}

void Win32WebWindow::settle_permission(std::uint64_t request_id, bool granted)
{
    if (m_web_view)
        m_web_view->settle_permission(request_id, granted);
}

void Win32WebWindow::page_notification_clicked(std::uint64_t notification_id)
{
    if (m_web_view)
        m_web_view->page_notification_clicked(notification_id);
}

void Win32WebWindow::close_page_notification(std::uint64_t notification_id)
{
    if (m_web_view)
        m_web_view->close_page_notification(notification_id);
}

std::optional<shell::Size> Win32WebWindow::work_area()
{
    if (!m_hwnd)
        return std::nullopt;
    return logical_work_area(dpi());
}

Result<> Win32WebWindow::set_initial_size(shell::Size inner, shell::Size minimum)
{
    if (auto ok = alive(); !ok)
        return ok;
    // Logical pixels at the DPI of the monitor the window is on; the minimum
    // is WM_GETMINMAXINFO's, scaled there at each DPI.
    m_min_inner_size = minimum;
    UINT const window_dpi = dpi();
    SIZE const outer = outer_for_inner({ scale(inner.width, window_dpi), scale(inner.height, window_dpi) }, window_dpi);
    return checked(::SetWindowPos(m_hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE), "taille de la fenêtre");
}

UINT Win32WebWindow::dpi() const
{
    UINT const value = m_hwnd ? ::GetDpiForWindow(m_hwnd) : 0;
    return value ? value : USER_DEFAULT_SCREEN_DPI;
}

std::optional<shell::Size> Win32WebWindow::logical_work_area(UINT window_dpi) const
{
    MONITORINFO monitor {};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoW(::MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return std::nullopt;
    LONG const width = monitor.rcWork.right - monitor.rcWork.left;
    LONG const height = monitor.rcWork.bottom - monitor.rcWork.top;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    auto const logical = [window_dpi](LONG physical) {
        return static_cast<std::uint32_t>(::MulDiv(physical, USER_DEFAULT_SCREEN_DPI, static_cast<int>(window_dpi)));
    };
    return shell::Size { logical(width), logical(height) };
}

std::uint32_t Win32WebWindow::scale(std::uint32_t logical, UINT dpi)
{
    return static_cast<std::uint32_t>(::MulDiv(static_cast<int>(logical), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI));
}

SIZE Win32WebWindow::outer_for_inner(shell::Size inner, UINT window_dpi) const
{
    RECT rect { 0, 0, static_cast<LONG>(inner.width), static_cast<LONG>(inner.height) };
    auto const style = static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_STYLE));
    auto const ex_style = static_cast<DWORD>(::GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE));
    ::AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, window_dpi);
    return { rect.right - rect.left, rect.bottom - rect.top };
}

void Win32WebWindow::fit_web_view()
{
    RECT client {};
    ::GetClientRect(m_hwnd, &client);
    int const bar = bar_height();
    layout_bar(client, bar);
    if (!m_web_view)
        return;
    client.top = std::min(client.bottom, client.top + bar);
    m_web_view->set_bounds(client);
}



void Win32WebWindow::emit(shell::WindowEvent const& event)
{
    if (m_on_event)
        (void)m_on_event(*this, event); // only a close request has an answer
}

Result<> Win32WebWindow::alive() const
{
    if (!m_hwnd)
        return fail("la fenêtre " + m_spec.label + " n'existe plus");
    return {};
}

LRESULT Win32WebWindow::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_NCCREATE:
        m_hwnd = hwnd; // before CreateWindowExW returns it
        break;
    case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED && m_bar.shown && m_on_permission_answer) {
            int const id = LOWORD(wparam);
            m_on_permission_answer(id == kAllowButton ? shell::PermissionAnswer::Allow
                    : id == kRefuseButton              ? shell::PermissionAnswer::Refuse
                                                       : m_bar.on_escape);
            return 0;
        }
        break;
    case kControlKeyMessage: {
        // A key of this thread's own queue: its keyboard state is the key's.
        auto const input = key_input(static_cast<UINT>(wparam), queued_key_modifiers(), (lparam & (LPARAM(1) << 30)) != 0);
        if (!input || !m_events || !m_web_view)
            return 0;
        shell::PageCommand const command = key_command(*m_events, *this, *input);
        if (command == shell::PageCommand::PassOn)
            return 0;
        m_web_view->run_command(command);
        return 1;
    }
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        UINT const window_dpi = dpi();
        shell::Size const min { scale(m_min_inner_size.width, window_dpi), scale(m_min_inner_size.height, window_dpi) };
        SIZE const outer = outer_for_inner(min, window_dpi);
        info->ptMinTrackSize = { outer.cx, outer.cy };
        // No maximum: the content keeps its size on a screen smaller than
        // it (1200 × 820 at 150 % is taller than a 1080-line screen).
        info->ptMaxTrackSize = { kNoMaximum, kNoMaximum };
        return 0;
    }
    case WM_DPICHANGED: {
        // The system's suggestion keeps the logical size on the new monitor.
        auto const* suggested = reinterpret_cast<RECT const*>(lparam);
        ::SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_CLOSE: {
        shell::CloseResponse response = shell::CloseResponse::Proceed;
        if (m_on_event)
            response = m_on_event(*this, shell::WindowEvent { shell::WindowEventKind::CloseRequested, {}, {} });
        if (response == shell::CloseResponse::Prevent)
            return 0;
        break;
    }
    case WM_SIZE: {
        if (wparam != SIZE_RESTORED && wparam != SIZE_MAXIMIZED)
            return 0; // a minimise: the size before it stays the window's
        fit_web_view();
        shell::Size const size { LOWORD(lparam), HIWORD(lparam) };
        emit(shell::WindowEvent { shell::WindowEventKind::Resized, size, {} });
        return 0;
    }
    case WM_MOVE: {
        if (m_web_view)
            m_web_view->parent_moved();
        RECT outer {};
        if (::GetWindowRect(m_hwnd, &outer))
            emit(shell::WindowEvent { shell::WindowEventKind::Moved, {}, { outer.left, outer.top } });
        return 0;
    }
    case WM_NCDESTROY: {
        // Destroyed by the system (a close that was let through): the object
        // stays until its owner drops it, without a window.
        m_web_view.reset();
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        m_hwnd = nullptr;
        LRESULT const result = ::DefWindowProcW(hwnd, message, wparam, lparam);
        if (auto const destroyed = std::exchange(m_on_destroyed, nullptr))
            destroyed(*this);
        return result;
    }
    case kPageCloseMessage:
        if (m_events)
            m_events->on_page_close(*this);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE && m_web_view)
            m_web_view->take_focus();
        break;
    default:
        break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

Result<> Win32WebWindow::show_secondary(shell::PopupGeometry const& geometry)
{
    if (auto ok = alive(); !ok)
        return ok;
    UINT const window_dpi = dpi();
    SIZE const outer = outer_for_inner({ scale(geometry.inner.width, window_dpi), scale(geometry.inner.height, window_dpi) }, window_dpi);
    auto const physical = [window_dpi](std::int32_t logical) { return ::MulDiv(logical, static_cast<int>(window_dpi), USER_DEFAULT_SCREEN_DPI); };
    int const x = geometry.place ? physical(geometry.place->x) : 0;
    int const y = geometry.place ? physical(geometry.place->y) : 0;
    UINT const keep_place = geometry.place ? 0 : SWP_NOMOVE;
    if (auto placed = checked(::SetWindowPos(m_hwnd, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE | keep_place),
            "fenêtre secondaire non placée");
        !placed)
        return placed;
    return show();
}

std::optional<shell::WorkArea> Win32WebWindow::work_area_at(shell::Position place) const
{
    UINT const window_dpi = dpi();
    auto const physical = [window_dpi](std::int32_t logical) { return ::MulDiv(logical, static_cast<int>(window_dpi), USER_DEFAULT_SCREEN_DPI); };
    auto const logical = [window_dpi](LONG value) { return ::MulDiv(value, USER_DEFAULT_SCREEN_DPI, static_cast<int>(window_dpi)); };
    MONITORINFO monitor {};
    monitor.cbSize = sizeof monitor;
    POINT const point { physical(place.x), physical(place.y) };
    if (!::GetMonitorInfoW(::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &monitor))
        return std::nullopt;
    RECT const& work = monitor.rcWork;
    if (work.right <= work.left || work.bottom <= work.top)
        return std::nullopt;
    return shell::WorkArea { { logical(work.left), logical(work.top) },
        { static_cast<std::uint32_t>(logical(work.right - work.left)), static_cast<std::uint32_t>(logical(work.bottom - work.top)) } };
}

Result<> Win32WebWindow::unminimize()
{
    if (auto ok = alive(); !ok)
        return ok;
    if (::IsIconic(m_hwnd))
        ::ShowWindow(m_hwnd, SW_RESTORE);
    return {};
}

Result<> Win32WebWindow::show()
{
    if (auto ok = alive(); !ok)
        return ok;
    if (m_maximize_on_show) {
        m_maximize_on_show = false;
        ::ShowWindow(m_hwnd, SW_SHOWMAXIMIZED);
    } else if (!::IsWindowVisible(m_hwnd)) {
        ::ShowWindow(m_hwnd, SW_SHOW);
    }
    if (m_web_view)
        m_web_view->set_visible(true);
    return {};
}

Result<> Win32WebWindow::set_focus(shell::ActivationToken const&)
{
    if (auto ok = alive(); !ok)
        return ok;
    // Succeeds with the foreground right: a second launch grants it
    // (AllowSetForegroundWindow), a hotkey or a tray click gives it.
    ::BringWindowToTop(m_hwnd);
    if (!::SetForegroundWindow(m_hwnd))
        return fail("la fenêtre n'a pas pu passer au premier plan");
    if (m_web_view)
        m_web_view->take_focus();
    return {};
}

Result<> Win32WebWindow::hide()
{
    if (auto ok = alive(); !ok)
        return ok;
    ::ShowWindow(m_hwnd, SW_HIDE);
    if (m_web_view)
        m_web_view->set_visible(false);
    return {};
}

Result<bool> Win32WebWindow::is_visible()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return ::IsWindowVisible(m_hwnd) != FALSE;
}

Result<bool> Win32WebWindow::is_focused()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    HWND const foreground = ::GetForegroundWindow();
    return foreground && ::GetAncestor(foreground, GA_ROOT) == m_hwnd;
}

Result<> Win32WebWindow::eval(std::string_view script)
{
    if (auto ok = alive(); !ok)
        return ok;
    if (!m_web_view)
        return fail("pas de vue web");
    return m_web_view->eval(script);
}

Result<> Win32WebWindow::navigate(url::Url const& url)
{
    if (auto ok = alive(); !ok)
        return ok;
    if (!m_web_view)
        return fail("pas de vue web");
    return m_web_view->navigate(url.href());
}

Result<> Win32WebWindow::set_title(std::string_view title)
{
    if (auto ok = alive(); !ok)
        return ok;
    std::wstring const wide = widen(title);
    if (!::SetWindowTextW(m_hwnd, wide.c_str()))
        return std::unexpected(win32_error("titre de la fenêtre non changé"));
    return {};
}

void Win32WebWindow::close()
{
    if (alive())
        ::DestroyWindow(m_hwnd);
}

void Win32WebWindow::stop_load()
{
    if (alive() && m_web_view)
        m_web_view->stop_load();
}

Result<shell::Size> Win32WebWindow::inner_size()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    RECT client {};
    if (auto ok = checked(::GetClientRect(m_hwnd, &client), "taille de la fenêtre illisible"); !ok)
        return std::unexpected(ok.error());
    return shell::Size { static_cast<std::uint32_t>(std::max<LONG>(client.right - client.left, 0)),
        static_cast<std::uint32_t>(std::max<LONG>(client.bottom - client.top, 0)) };
}

Result<shell::Position> Win32WebWindow::outer_position()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    RECT outer {};
    if (auto ok = checked(::GetWindowRect(m_hwnd, &outer), "position de la fenêtre illisible"); !ok)
        return std::unexpected(ok.error());
    return shell::Position { outer.left, outer.top };
}

Result<bool> Win32WebWindow::is_maximized()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return ::IsZoomed(m_hwnd) != FALSE || m_maximize_on_show;
}

Result<bool> Win32WebWindow::is_minimized()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return ::IsIconic(m_hwnd) != FALSE;
}

Result<bool> Win32WebWindow::is_fullscreen()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    return m_windowed.has_value();
}

Result<bool> Win32WebWindow::is_decorated()
{
    if (auto ok = alive(); !ok)
        return std::unexpected(ok.error());
    if (m_windowed)
        return (m_windowed->style & WS_CAPTION) == WS_CAPTION;
    return (::GetWindowLongPtrW(m_hwnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
}

Result<> Win32WebWindow::set_decorations(bool decorated)
{
    if (auto ok = alive(); !ok)
        return ok;
    auto apply = [decorated](LONG_PTR style) {
        return decorated ? (style | kFrameStyles) : (style & ~static_cast<LONG_PTR>(kFrameStyles));
    };
    if (m_windowed) {
        m_windowed->style = apply(m_windowed->style);
        return {};
    }
    LONG_PTR const style = ::GetWindowLongPtrW(m_hwnd, GWL_STYLE);
    ::SetWindowLongPtrW(m_hwnd, GWL_STYLE, apply(style));
    return checked(::SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED),
        "cadre de la fenêtre inchangé");
}

Result<> Win32WebWindow::set_outer_position(shell::Position position)
{
    if (auto ok = alive(); !ok)
        return ok;
    return checked(::SetWindowPos(m_hwnd, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE),
        "fenêtre non déplacée");
}

Result<> Win32WebWindow::set_inner_size(shell::Size size)
{
    if (auto ok = alive(); !ok)
        return ok;
    SIZE const outer = outer_for_inner(size, dpi());
    return checked(::SetWindowPos(m_hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE),
        "fenêtre non redimensionnée");
}

Result<> Win32WebWindow::maximize()
{
    if (auto ok = alive(); !ok)
        return ok;
    if (!::IsWindowVisible(m_hwnd)) {
        m_maximize_on_show = true;
        return {};
    }
    ::ShowWindow(m_hwnd, SW_MAXIMIZE);
    return {};
}

Result<> Win32WebWindow::set_fullscreen(bool fullscreen)
{
    if (auto ok = alive(); !ok)
        return ok;
    if (fullscreen == m_windowed.has_value())
        return {};
    if (fullscreen) {
        Windowed windowed;
        windowed.style = ::GetWindowLongPtrW(m_hwnd, GWL_STYLE);
        windowed.placement.length = sizeof windowed.placement;
        if (!::GetWindowPlacement(m_hwnd, &windowed.placement))
            return std::unexpected(win32_error("placement de la fenêtre illisible"));
        MONITORINFO monitor {};
        monitor.cbSize = sizeof monitor;
        if (!::GetMonitorInfoW(::MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
            return std::unexpected(win32_error("écran de la fenêtre inconnu"));
        m_windowed = windowed;
        ::SetWindowLongPtrW(m_hwnd, GWL_STYLE, windowed.style & ~static_cast<LONG_PTR>(kFrameStyles));
        RECT const& area = monitor.rcMonitor;
        return checked(::SetWindowPos(m_hwnd, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                           SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER),
            "plein écran refusé");
    }
    Windowed const windowed = *m_windowed;
    m_windowed.reset();
    ::SetWindowLongPtrW(m_hwnd, GWL_STYLE, windowed.style);
    WINDOWPLACEMENT placement = windowed.placement;
    // Back to the windowed placement without changing the visibility.
    placement.showCmd = ::IsWindowVisible(m_hwnd) ? placement.showCmd : SW_HIDE;
    ::SetWindowPlacement(m_hwnd, &placement);
    return checked(::SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED),
        "fin du plein écran refusée");
}

}  // namespace uvo::windows_backend
