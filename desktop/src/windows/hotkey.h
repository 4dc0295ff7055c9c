#pragma once

// The global shortcut on Windows: RegisterHotKey on a message-only window of
// the main thread, so that WM_HOTKEY arrives through the application's own
// message loop. MOD_NOREPEAT: holding the keys down gives one WM_HOTKEY.
// Windows reports presses only, so each WM_HOTKEY reaches the core as a press
// and its release at once: a keystroke. The system lets one thread of the whole session hold a
// combination: when another program has it, RegisterHotKey fails with
// ERROR_HOTKEY_ALREADY_REGISTERED, which becomes the error's text.

#include <windows.h>

#include <vector>

#include <uvo/shell/app.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>

namespace uvo::windows_backend {

class Win32Hotkeys final : public shell::ShortcutService {
public:
    // Keystrokes go to Events::on_shortcut; `events` outlives the service.
    explicit Win32Hotkeys(shell::Events& events);
    ~Win32Hotkeys() override;
    Win32Hotkeys(Win32Hotkeys const&) = delete;
    Win32Hotkeys& operator=(Win32Hotkeys const&) = delete;

    // Windows answers at once: `done` runs before this returns.
    void register_shortcut(shell::Shortcut shortcut, shell::ShortcutRegistered done) override;
    [[nodiscard]] Result<> claim(shell::Shortcut shortcut);

    [[nodiscard]] HWND window() const { return m_window; }

    static constexpr wchar_t const* kClassName = L"UvoHotkeyWindow";

private:
    // The window's messages (window_procedure.h).
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    [[nodiscard]] Result<> ensure_window();

    shell::Events& m_events;
    HWND m_window { nullptr };
    std::vector<shell::Shortcut> m_registered;  // by hotkey id - 1
};

}  // namespace uvo::windows_backend
