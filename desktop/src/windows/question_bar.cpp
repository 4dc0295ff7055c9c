// The permission question bar above the web view: its text and its two
// buttons, made on the first question, which take Return, Tab and Escape as
// a dialog's would and the window's keys as the web view does, and their
// place in the window's client area.

#include "web_window.h"

#include <algorithm>

#include "win32_text.h"

namespace uvo::windows_backend {

namespace {

// The bar's buttons take Return, Tab and Escape as a dialog's would: a
// button's own procedure ignores them outside a dialog.
LRESULT CALLBACK bar_button_proc(HWND button, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    auto const original = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(button, GWLP_USERDATA));
    if (message == WM_GETDLGCODE)
        return DLGC_WANTALLKEYS;
    if (message == WM_KEYDOWN) {
        HWND const parent = ::GetParent(button);
        switch (wparam) {
        case VK_RETURN:
            // Return answers with the button that has the focus.
            if (::GetDlgCtrlID(button) == Win32WebWindow::kAllowButton)
                ::PostMessageW(parent, WM_COMMAND, MAKEWPARAM(Win32WebWindow::kAllowButton, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            else
                ::PostMessageW(parent, WM_COMMAND, MAKEWPARAM(Win32WebWindow::kRefuseButton, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            return 0;
        case VK_TAB: {
            int const other = ::GetDlgCtrlID(button) == Win32WebWindow::kAllowButton ? Win32WebWindow::kRefuseButton : Win32WebWindow::kAllowButton;
            ::SetFocus(::GetDlgItem(parent, other));
            return 0;
        }
        case VK_ESCAPE:
            ::PostMessageW(parent, WM_COMMAND, MAKEWPARAM(Win32WebWindow::kEscapeCommand, BN_CLICKED), 0); // the question's answer to Escape
            return 0;
        default:
            break;
        }
    }
    // The window's other keys (reload, close, quit…) work here too.
    if ((message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && ::SendMessageW(::GetParent(button), Win32WebWindow::kControlKeyMessage, wparam, lparam))
        return 0;
    return ::CallWindowProcW(original, button, message, wparam, lparam);
}

HWND make_bar_button(HWND parent, wchar_t const* label, int id, DWORD style, HFONT font)
{
    HWND const button = ::CreateWindowExW(0, L"BUTTON", label, WS_CHILD | WS_TABSTOP | style, 0, 0, 0, 0, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    if (!button)
        return nullptr;
    ::SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    auto const original = ::SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(bar_button_proc));
    ::SetWindowLongPtrW(button, GWLP_USERDATA, original);
    return button;
}

}  // namespace

Result<> Win32WebWindow::ask_permission(shell::PermissionQuestion const& question)
{
    if (auto ok = alive(); !ok)
        return ok;
    if (!m_bar.text) {
        NONCLIENTMETRICSW metrics {};
        metrics.cbSize = sizeof metrics;
        if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi()))
            m_bar.font = ::CreateFontIndirectW(&metrics.lfMessageFont);
        HINSTANCE const instance = ::GetModuleHandleW(nullptr);
        m_bar.text = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0, 0, 0, 0, m_hwnd, nullptr, instance, nullptr);
        m_bar.allow = make_bar_button(m_hwnd, L"", kAllowButton, BS_PUSHBUTTON, m_bar.font);
        m_bar.refuse = make_bar_button(m_hwnd, L"", kRefuseButton, BS_PUSHBUTTON, m_bar.font);
        if (!m_bar.text || !m_bar.allow || !m_bar.refuse)
            return std::unexpected(win32_error("barre de question non créée"));
        ::SendMessageW(m_bar.text, WM_SETFONT, reinterpret_cast<WPARAM>(m_bar.font), FALSE);
    }
    for (auto const& [part, text] : { std::pair { m_bar.text, &question.text }, std::pair { m_bar.allow, &question.allow_label }, std::pair { m_bar.refuse, &question.refuse_label } }) {
        std::wstring const wide = widen(*text);
        ::SetWindowTextW(part, wide.c_str());
    }
    m_bar.on_escape = question.on_escape;
    // The focused button is the default one: Return answers with it, Tab
    // moves to the other.
    HWND const focused = question.focused == shell::PermissionAnswer::Allow ? m_bar.allow : m_bar.refuse;
    for (HWND button : { m_bar.allow, m_bar.refuse })
        ::SendMessageW(button, BM_SETSTYLE, button == focused ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    m_bar.shown = true;
    for (HWND part : { m_bar.text, m_bar.allow, m_bar.refuse })
        ::ShowWindow(part, SW_SHOWNA);
    fit_web_view();
    ::SetFocus(focused);
    return {};
}

void Win32WebWindow::end_permission_question()
{
    if (!m_bar.shown)
        return;
    m_bar.shown = false;
    for (HWND part : { m_bar.text, m_bar.allow, m_bar.refuse })
        ::ShowWindow(part, SW_HIDE);
    fit_web_view();
    if (m_web_view && ::GetActiveWindow() == m_hwnd)
        m_web_view->take_focus();
}

int Win32WebWindow::bar_height() const
{
    return m_bar.shown ? static_cast<int>(scale(44, dpi())) : 0;
}

void Win32WebWindow::layout_bar(RECT const& client, int height)
{
    if (!m_bar.shown)
        return;
    int const margin = static_cast<int>(scale(8, dpi()));
    int const button_width = static_cast<int>(scale(100, dpi()));
    int const button_height = height - 2 * margin;
    int const right = client.right - margin;
    ::MoveWindow(m_bar.refuse, right - button_width, margin, button_width, button_height, TRUE);
    ::MoveWindow(m_bar.allow, right - 2 * button_width - margin, margin, button_width, button_height, TRUE);
    ::MoveWindow(m_bar.text, margin * 2, margin, std::max<int>(0, right - 2 * button_width - 4 * margin), button_height, TRUE);
}

}  // namespace uvo::windows_backend
