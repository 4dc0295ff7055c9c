#pragma once

// What the Windows application handle needs of Win32 beyond its services:
// the windows (each a Win32WebWindow with its web view), the tray, the
// global shortcut and the monitor list, wired to the core. The application
// handle (shell::App) owns one and forwards to it.
//
// Wiring, all on the main thread:
// - every window event goes to the geometry store, then to
//   core::handle_window_event (a close on "main" hides it);
// - every top-level navigation and new-window request is decided by the
//   window's policy and carried out by core::apply_navigation;
// - a web view that fails after its window exists stops the application
//   with the set-up failure, as the same failure at creation does;
// - the tray's menu, before it opens, gets its check mark from
//   core::sync_login_item_mark; presses of the shortcut go to
//   core::handle_shortcut.

#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/core/window_state.h>
#include <uvo/shell/shell.h>

#include "hotkey.h"
#include "main_window.h"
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
    // `app` and `store` outlive the GUI.
    Win32Gui(shell::App& app, core::WindowStateStore& store, GuiSettings settings);
    ~Win32Gui();
    Win32Gui(Win32Gui const&) = delete;
    Win32Gui& operator=(Win32Gui const&) = delete;

    [[nodiscard]] Result<> create_window(shell::WindowSpec spec);
    [[nodiscard]] Win32WebWindow* window(std::string_view label);
    [[nodiscard]] std::vector<shell::Monitor> monitors() const;
    [[nodiscard]] Win32Tray& tray() { return m_tray; }
    [[nodiscard]] Win32Hotkeys& shortcuts() { return m_hotkeys; }

    // The open windows, for the store's refresh at exit.
    [[nodiscard]] std::vector<Win32WebWindow*> windows();

private:
    shell::App& m_app;
    core::WindowStateStore& m_store;
    GuiSettings m_settings;
    std::map<std::string, std::unique_ptr<Win32WebWindow>, std::less<>> m_windows;
    Win32Tray m_tray;
    Win32Hotkeys m_hotkeys;
};

}  // namespace uvo::windows_backend
