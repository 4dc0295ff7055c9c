#pragma once

// The shell of the Windows build: the application handle the core drives,
// the desktop services it starts in its order (the single-instance guard,
// the URL-scheme service, the system opener, the login item, the global
// shortcut, the tray), the Win32 GUI (gui.h: windows with their web view,
// tray, Alt+Space, monitors), and the message loop of the main thread, with
// the network's connectivity events while it runs (network_list.h).
//
// The process entry claims the instance before this exists: a second launch
// hands over and ends, doing nothing but the guard's work. A first instance
// builds this backend around its guard objects, makes the default window
// icon, and gives it to the core (core::run_first_instance), which starts the
// services, runs the loop (its readiness runs the set-up step) and handles
// every event. Hand-overs reach the core from the guard's window procedure
// once the guard is started.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <uvo/core/login_item.h>
#include <uvo/base/config.h>
#include <uvo/shell/app.h>
#include <uvo/shell/backend.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

#include "default_icon.h"
#include "folders.h"
#include "gui.h"
#include "instance.h"
#include "network_list.h"
#include "registry.h"
#include "system_opener.h"
#include "url_schemes.h"

namespace uvo::windows_backend {

struct WindowsStart {
    StaticConfig const* config {};  // lives as long as the process
    std::vector<std::string> args;  // UTF-8, executable path first
    std::wstring executable_path;   // as GetModuleFileNameW reports it
    UserFolders folders;
};

class WindowsBackend final : public shell::Backend, public shell::App {
public:
    explicit WindowsBackend(WindowsStart start);
    ~WindowsBackend() override;

    // The receiver of the guard's hand-overs: forwards them to the core once
    // the guard is started, drops them before (none can arrive before the
    // loop turns, which is after).
    [[nodiscard]] SecondLaunchCallback hand_over_receiver();
    // Keeps the first instance's guard objects for the life of the process.
    void keep_instance(std::unique_ptr<FirstInstance> instance) { m_instance = std::move(instance); }

    // shell::Backend
    [[nodiscard]] shell::App& app() override { return *this; }
    // Also makes the GUI (windows, tray, shortcut), which reports to `events`.
    void attach(shell::Events& events) override;
    [[nodiscard]] Result<> start_instance_guard() override;
    [[nodiscard]] Result<> start_url_schemes(std::vector<std::string> const& schemes) override;
    [[nodiscard]] Result<> start_opener() override;
    [[nodiscard]] Result<> start_login_item(std::vector<std::string> const& args) override;
    [[nodiscard]] Result<> start_shortcuts() override;
    [[nodiscard]] Result<> start_tray() override;
    [[nodiscard]] int run_loop() override;

    // shell::App
    [[nodiscard]] shell::Window* window(std::string_view label) override;
    [[nodiscard]] Result<shell::Window*> create_window(shell::WindowSpec spec) override;
    // The WebView2 adapter hands the engine no new view for a request yet.
    [[nodiscard]] bool makes_secondary_windows() const override { return true; }
    // The Runtime's own find bar (Ctrl+F) and print dialog (Ctrl+P).
    [[nodiscard]] bool engine_carries_out(shell::PageCommand command) const override
    {
        return command == shell::PageCommand::Find || command == shell::PageCommand::Print;
    }
    [[nodiscard]] std::vector<shell::Monitor> monitors() override;
    void exit(int status) override;
    [[nodiscard]] std::filesystem::path config_folder() const override { return m_start.folders.config; }
    [[nodiscard]] std::filesystem::path data_folder() const override { return m_start.folders.web_data; }
    // The tray icon's balloon.
    [[nodiscard]] shell::NotificationService& notifications() override;
    // Thread timers of the main thread's message loop (SetTimer).
    [[nodiscard]] shell::TimerId start_timer(std::chrono::milliseconds delay) override;
    void cancel_timer(shell::TimerId timer) override;
    [[nodiscard]] shell::TrayService& tray() override;
    [[nodiscard]] shell::ShortcutService& shortcuts() override;
    [[nodiscard]] shell::LoginItemService& login_item() override;
    [[nodiscard]] shell::UrlSchemeService& url_schemes() override;
    [[nodiscard]] shell::SystemOpener& opener() override;

private:
    WindowsStart m_start;
    shell::Events* m_events { nullptr };
    std::unique_ptr<FirstInstance> m_instance;
    std::optional<RgbaImage> m_default_icon;
    Win32Registry m_registry;
    bool m_guard_started { false };
    std::unique_ptr<WindowsUrlSchemeService> m_url_schemes;
    std::unique_ptr<ShellExecuteOpener> m_opener;
    std::unique_ptr<core::RegistryLoginItem> m_login_item;
    HICON m_icon { nullptr };  // the default window icon, for the windows and the tray
    std::unique_ptr<Win32Gui> m_gui;
    bool m_loop_running { false };
    std::optional<int> m_exit_before_loop;
};

}  // namespace uvo::windows_backend
