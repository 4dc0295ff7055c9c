#include "hotkey.h"

#include "win32_text.h"
#include "window_class.h"
#include "window_procedure.h"

namespace uvo::windows_backend {

namespace {

UINT win32_modifiers(std::uint8_t modifiers)
{
    UINT out = MOD_NOREPEAT;
    if (modifiers & static_cast<std::uint8_t>(shell::Modifier::Alt))
        out |= MOD_ALT;
    if (modifiers & static_cast<std::uint8_t>(shell::Modifier::Control))
        out |= MOD_CONTROL;
    if (modifiers & static_cast<std::uint8_t>(shell::Modifier::Shift))
        out |= MOD_SHIFT;
    if (modifiers & static_cast<std::uint8_t>(shell::Modifier::Super))
        out |= MOD_WIN;
    return out;
}

}  // namespace

Win32Hotkeys::Win32Hotkeys(shell::Events& events)
    : m_events(events)
{
}

Win32Hotkeys::~Win32Hotkeys()
{
    if (!m_window)
        return;
    for (std::size_t i = 0; i < m_registered.size(); ++i)
        ::UnregisterHotKey(m_window, static_cast<int>(i + 1));
    ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    ::DestroyWindow(m_window);
}

Result<> Win32Hotkeys::ensure_window()
{
    if (m_window)
        return {};
    auto window = create_message_window(kClassName, window_procedure<&Win32Hotkeys::handle>, this, "fenêtre du raccourci");
    if (!window)
        return std::unexpected(window.error());
    m_window = *window;
    return {};
}

void Win32Hotkeys::register_shortcut(shell::Shortcut shortcut, shell::ShortcutRegistered done)
{
    auto claimed = claim(shortcut);
    if (done)
        done(std::move(claimed));
}

Result<> Win32Hotkeys::claim(shell::Shortcut shortcut)
{
    if (shortcut.key != shell::Key::Space)
        return fail("touche de raccourci non prise en charge");
    if (auto window = ensure_window(); !window)
        return window;
    int const id = static_cast<int>(m_registered.size() + 1);
    if (!::RegisterHotKey(m_window, id, win32_modifiers(shortcut.modifiers), VK_SPACE)) {
        DWORD const code = ::GetLastError();
        if (code == ERROR_HOTKEY_ALREADY_REGISTERED)
            return fail("la combinaison est déjà réservée par un autre programme");
        return std::unexpected(win32_error("RegisterHotKey a échoué", code));
    }
    m_registered.push_back(shortcut);
    return {};
}

LRESULT Win32Hotkeys::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != WM_HOTKEY)
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    auto const id = static_cast<std::size_t>(wparam);
    if (id == 0 || id > m_registered.size())
        return 0;
    // A keystroke as a whole: Windows reports no release, so it is told at once.
    m_events.on_shortcut(m_registered[id - 1], shell::ShortcutState::Pressed);
    m_events.on_shortcut(m_registered[id - 1], shell::ShortcutState::Released);
    return 0;
}

}  // namespace uvo::windows_backend
