#include "tray.h"

#include <utility>

#include <shellapi.h>

#include "win32_text.h"
#include "window_class.h"
#include "window_procedure.h"

namespace uvo::windows_backend {

Win32Tray::Win32Tray(HICON icon, shell::Events& events)
    : m_icon(icon)
    , m_events(events)
{
}

Win32Tray::~Win32Tray()
{
    if (m_icon_added) {
        NOTIFYICONDATAW data {};
        data.cbSize = sizeof data;
        data.hWnd = m_window;
        data.uID = kIconId;
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (m_menu)
        ::DestroyMenu(m_menu);
    if (m_window) {
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        ::DestroyWindow(m_window);
    }
}

std::string Win32Tray::accelerator_text(shell::Shortcut accelerator)
{
    auto const has = [&](shell::Modifier modifier) { return (accelerator.modifiers & static_cast<std::uint8_t>(modifier)) != 0; };
    std::string text;
    if (has(shell::Modifier::Control) || has(shell::Modifier::Primary))
        text += "Ctrl+";
    if (has(shell::Modifier::Alt))
        text += "Alt+";
    if (has(shell::Modifier::Shift))
        text += "Shift+";
    if (has(shell::Modifier::Super))
        text += "Win+";
    if (accelerator.key == shell::Key::Space)
        return text + "Space";
    if (accelerator.key >= shell::Key::A && accelerator.key <= shell::Key::Z)
        return text + static_cast<char>('A' + (static_cast<int>(accelerator.key) - static_cast<int>(shell::Key::A)));
    return {};
}

UINT Win32Tray::command_id(std::string_view entry_id) const
{
    for (std::size_t i = 0; i < m_entry_ids.size(); ++i) {
        if (!m_entry_ids[i].empty() && m_entry_ids[i] == entry_id)
            return kFirstCommand + static_cast<UINT>(i);
    }
    return 0;
}

Result<> Win32Tray::create(shell::TraySpec const& spec)
{
    if (m_window)
        return fail("l'icône de notification existe déjà");
    if (auto registered = register_window_class_once(kClassName, window_procedure<&Win32Tray::handle>, "fenêtre de notification"); !registered)
        return registered;

    HMENU menu = ::CreatePopupMenu();
    if (!menu)
        return std::unexpected(win32_error("menu de notification non créé"));
    std::vector<std::string> ids;
    for (auto const& entry : spec.menu) {
        UINT const command = kFirstCommand + static_cast<UINT>(ids.size());
        ids.push_back(entry.kind == shell::MenuEntryKind::Separator ? std::string() : entry.id);
        MENUITEMINFOW item {};
        item.cbSize = sizeof item;
        std::wstring text;
        if (entry.kind == shell::MenuEntryKind::Separator) {
            item.fMask = MIIM_FTYPE | MIIM_ID;
            item.fType = MFT_SEPARATOR;
            item.wID = command;
        } else {
            text = widen(entry.label);
            if (entry.accelerator) {
                std::string const accelerator = accelerator_text(*entry.accelerator);
                if (accelerator.empty()) {
                    ::DestroyMenu(menu);
                    return fail("raccourci de menu non pris en charge : " + entry.label);
                }
                text += L"\t" + widen(accelerator);
            }
            item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_STATE;
            item.fType = MFT_STRING;
            item.wID = command;
            item.dwTypeData = text.data();
            item.fState = MFS_ENABLED
                | (entry.kind == shell::MenuEntryKind::CheckItem && entry.checked ? MFS_CHECKED : MFS_UNCHECKED);
        }
        if (!::InsertMenuItemW(menu, ::GetMenuItemCount(menu), TRUE, &item)) {
            auto error = win32_error("entrée du menu de notification non créée");
            ::DestroyMenu(menu);
            return std::unexpected(error);
        }
    }

    HWND const window = ::CreateWindowExW(0, kClassName, L"Uvo", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (!window) {
        auto error = win32_error("fenêtre de notification non créée");
        ::DestroyMenu(menu);
        return std::unexpected(error);
    }
    m_window = window;
    m_menu = menu;
    m_entry_ids = std::move(ids);
    m_tooltip = widen(spec.tooltip);
    m_taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    // An elevated process (a machine-wide login item) gets the message too.
    if (m_taskbar_created)
        (void)::ChangeWindowMessageFilterEx(m_window, m_taskbar_created, MSGFLT_ALLOW, nullptr); // unelevated, it arrives anyway
    return add_icon();
}

Result<> Win32Tray::add_icon()
{
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_TIP | (m_icon ? NIF_ICON : 0);
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = m_icon;
    std::wstring const tip = m_tooltip.substr(0, std::size(data.szTip) - 1);
    tip.copy(data.szTip, tip.size());
    if (!::Shell_NotifyIconW(NIM_ADD, &data))
        return fail("la zone de notification a refusé l'icône");
    m_icon_added = true;
    return {};
}

Result<> Win32Tray::set_checked(std::string_view entry_id, bool checked)
{
    UINT const command = command_id(entry_id);
    if (!m_menu || command == 0)
        return fail("entrée de menu inconnue : " + std::string(entry_id));
    MENUITEMINFOW item {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STATE;
    if (!::GetMenuItemInfoW(m_menu, command, FALSE, &item))
        return std::unexpected(win32_error("entrée de menu illisible"));
    item.fState = (item.fState & ~static_cast<UINT>(MFS_CHECKED)) | (checked ? MFS_CHECKED : MFS_UNCHECKED);
    if (!::SetMenuItemInfoW(m_menu, command, FALSE, &item))
        return std::unexpected(win32_error("coche du menu inchangée"));
    return {};
}

Result<> Win32Tray::notify(shell::Notification const& notification)
{
    if (!m_icon_added)
        return fail("pas d'icône dans la zone de notification pour la notification");
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = kIconId;
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    std::wstring const title = widen(notification.summary).substr(0, std::size(data.szInfoTitle) - 1);
    // An empty text would withdraw the balloon instead of showing it.
    std::wstring text = widen(notification.body).substr(0, std::size(data.szInfo) - 1);
    if (text.empty())
        text = L" ";
    title.copy(data.szInfoTitle, title.size());
    text.copy(data.szInfo, text.size());
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data))
        return fail("la zone de notification a refusé la bulle");
    if (auto const replaced = std::exchange(m_balloon, notification.id))
        m_events.on_notification_closed(*replaced);
    return {};
}

void Win32Tray::withdraw(std::uint32_t id)
{
    if (m_balloon != id)
        return;
    m_balloon.reset();
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = kIconId;
    data.uFlags = NIF_INFO; // an empty text takes the balloon away
    (void)::Shell_NotifyIconW(NIM_MODIFY, &data); // a balloon already gone leaves nothing to take
}

void Win32Tray::open_menu()
{
    m_events.on_tray_menu_opening();
    POINT pointer {};
    ::GetCursorPos(&pointer);
    // Without the foreground, the menu would stay open after a click elsewhere.
    ::SetForegroundWindow(m_window);
    UINT const align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    ::TrackPopupMenuEx(m_menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, pointer.x, pointer.y, m_window, nullptr);
    // Lets the menu close properly when it was dismissed by a click elsewhere.
    ::PostMessageW(m_window, WM_NULL, 0, 0);
}

LRESULT Win32Tray::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The messages of the window's creation come before m_window is set.
    if (!m_window)
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == kCallbackMessage) {
        // Without NIM_SETVERSION the low word is the mouse message itself.
        switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
        case NIN_SELECT:
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
        case NIN_KEYSELECT:
            open_menu(); // the keyboard's way to the menu
            break;
        case NIN_BALLOONUSERCLICK:
            if (auto const clicked = std::exchange(m_balloon, std::nullopt)) {
                m_events.on_notification_action(*clicked, "default");
                m_events.on_notification_closed(*clicked);
            }
            break;
        case NIN_BALLOONTIMEOUT: // gone by itself, or dismissed
            if (auto const gone = std::exchange(m_balloon, std::nullopt))
                m_events.on_notification_closed(*gone);
            break;
        default:
            break;
        }
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        UINT const command = LOWORD(wparam);
        if (command >= kFirstCommand && command - kFirstCommand < m_entry_ids.size()) {
            std::string const id = m_entry_ids[command - kFirstCommand];
            if (!id.empty())
                m_events.on_menu_item(id);
        }
        return 0;
    }
    if (m_taskbar_created && message == m_taskbar_created) {
        m_icon_added = false;
        (void)add_icon(); // a taskbar that refuses it again leaves the application without an icon, as before
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace uvo::windows_backend
