#pragma once

// The tray icon and its menu on Windows.
//
// A hidden top-level window owns the icon (Shell_NotifyIconW, id 1, the
// default window icon, tooltip from the spec) and receives its callback
// message. A hidden top-level window, not a message-only one: the shell
// broadcasts "TaskbarCreated" to top-level windows when the taskbar comes
// back (Explorer restarted), and the icon is then added again. A left or
// right button released over the icon (each as the spec allows) or the
// keyboard's selection opens the popup menu at the pointer; before it opens,
// Events::on_tray_menu_opening (the core brings the check mark in line with
// the login item), then SetForegroundWindow on the owner window, so that the
// menu closes when the user clicks elsewhere. A chosen entry arrives as
// WM_COMMAND with the entry's command id and goes to Events::on_menu_item
// with its identifier. Accelerators are shown after a tab
// ("Ouvrir Uvo\tAlt+Space", the primary modifier written "Ctrl"); they are
// only shown, not bound.
//
// The icon's balloon is also the desktop notification service: one
// notification at a time (a new one replaces the one shown), its summary as
// the balloon's title and its body as its text; a click on it is the
// notification's "default" action (a balloon has no buttons), and a balloon
// that goes by itself or is dismissed is closed. Without the icon there is
// no notification.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/shell/app.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>

namespace uvo::windows_backend {

class Win32Tray final : public shell::TrayService, public shell::NotificationService {
public:
    // `icon` may be null: the icon is then added without an image. The tray
    // does not own it.
    // `events` outlives the tray.
    Win32Tray(HICON icon, shell::Events& events);
    ~Win32Tray() override;
    Win32Tray(Win32Tray const&) = delete;
    Win32Tray& operator=(Win32Tray const&) = delete;

    [[nodiscard]] Result<> create(shell::TraySpec const& spec) override;
    [[nodiscard]] Result<> set_checked(std::string_view entry_id, bool checked) override;

    // shell::NotificationService
    [[nodiscard]] Result<> notify(shell::Notification const& notification) override;
    void withdraw(std::uint32_t id) override;

    // For the tests, which drive the tray through its window's messages.
    [[nodiscard]] HWND window() const { return m_window; }
    [[nodiscard]] HMENU menu() const { return m_menu; }
    [[nodiscard]] static UINT callback_message() { return kCallbackMessage; }
    // The command id of an entry, or 0.
    [[nodiscard]] UINT command_id(std::string_view entry_id) const;

    // As Windows menus write them: "Alt+Space", "Ctrl+Q" (the primary
    // modifier is Control); modifiers in the order Ctrl, Alt, Shift, Win;
    // empty for a key this menu cannot name.
    [[nodiscard]] static std::string accelerator_text(shell::Shortcut accelerator);

    static constexpr wchar_t const* kClassName = L"UvoTrayWindow";
    static constexpr UINT kIconId = 1;

private:
    static constexpr UINT kCallbackMessage = WM_APP + 1;
    static constexpr UINT kFirstCommand = 100;

    // The window's messages (window_procedure.h).
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    [[nodiscard]] Result<> add_icon();
    void open_menu();

    HICON m_icon;
    shell::Events& m_events;
    HWND m_window { nullptr };
    HMENU m_menu { nullptr };
    UINT m_taskbar_created { 0 };
    std::wstring m_tooltip;
    std::vector<std::string> m_entry_ids;  // by command id - kFirstCommand
    bool m_icon_added { false };
    std::optional<std::uint32_t> m_balloon;  // the notification shown
};

}  // namespace uvo::windows_backend
