#pragma once

// What the Windows application handle needs of Win32 beyond its services:
// the windows (each a Win32WebWindow with its web view), the tray, the
// global shortcut and the monitor list, wired to the core. The application
// handle (shell::App) owns one and forwards to it.
//
// Wiring, all on the main thread, every event to shell::Events:
// - a window is made hidden and returned to the core, which restores its
//   geometry, shows it and loads its address; each of its events goes to
//   on_window_event (a close on "main" is vetoed);
// - every top-level navigation goes to on_navigation and every new-window
//   request to on_new_window, which the core decides and carries out;
//   WebView2 only ever loads what the core let through;
// - a window with an opener (a secondary window) gets a web view that
//   answers its opener's request, hears on_popup_ready with the work area
//   of the monitor its opener asked for and shows at the core's answer;
//   once the system destroyed it (its page's window.close(), its close
//   button), on_window_destroyed, and it leaves the GUI's windows; a
//   secondary window whose view cannot be made closes, the app goes on;
// - a web view that fails after its window exists stops the application
//   with the set-up failure, as the same failure at creation does;
// - the tray's clicks go to on_menu_item and on_tray_menu_opening, the
//   shortcut's presses to on_shortcut.

#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/shell/app.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

#include "hotkey.h"
#include "web_window.h"
#include "tray.h"
#include "web_view.h"

namespace uvo::windows_backend {

struct GuiSettings {
    HICON icon { nullptr };                  // the default window icon, or null
    std::filesystem::path web_data_folder;   // LocalAppData\<identifier>
    WebViewFactory web_view_factory;         // WebView2 in uvo.exe
};

class Win32Gui {
public:
    // `events` outlives the GUI.
    Win32Gui(shell::Events& events, GuiSettings settings);
    ~Win32Gui();
    Win32Gui(Win32Gui const&) = delete;
    Win32Gui& operator=(Win32Gui const&) = delete;

    [[nodiscard]] Result<shell::Window*> create_window(shell::WindowSpec spec);
    [[nodiscard]] Win32WebWindow* window(std::string_view label);
    [[nodiscard]] std::vector<shell::Monitor> monitors() const;
    [[nodiscard]] Win32Tray& tray() { return m_tray; }
    [[nodiscard]] Win32Hotkeys& shortcuts() { return m_hotkeys; }

private:
    // A window the system destroyed: the core hears it, and it leaves the
    // windows of the GUI.
    void on_window_destroyed(Win32WebWindow& window);

    shell::Events& m_events;
    GuiSettings m_settings;
    std::map<std::string, std::unique_ptr<Win32WebWindow>, std::less<>> m_windows;
    std::vector<std::unique_ptr<Win32WebWindow>> m_gone;
    Win32Tray m_tray;
    Win32Hotkeys m_hotkeys;
};

}  // namespace uvo::windows_backend
