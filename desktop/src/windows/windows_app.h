#pragma once

// The application handle and backend of the Windows build: the message loop
// of the main thread, the desktop services and the Win32 GUI (gui.h), which
// translate Win32 messages into shell::Events calls for the core.
//
// Start-up: `claim` takes the instance first. A second launch forwards its
// command line and is told so (the entry then ends with status 0): it does
// nothing but the guard's work. A first instance makes its folders and the
// default window icon; core::run_first_instance then starts the services in
// the core's order (the URL-scheme record, the opener, the login item, the
// shortcut and the tray), runs the loop, which calls Events::on_ready once
// it turns, and on the exit request gives the core its exit event while the
// windows still exist.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <uvo/core/login_item.h>
#include <uvo/shell/config.h>
#include <uvo/shell/shell.h>

#include "default_icon.h"
#include "folders.h"
#include "gui.h"
#include "instance.h"
#include "registry.h"
#include "system_opener.h"
#include "url_schemes.h"

namespace uvo::windows_backend {

// What the process entry hands the shell.
struct WindowsStart {
    StaticConfig const* config {};  // lives as long as the process
    std::vector<std::string> args;  // UTF-8, executable path first
    std::wstring executable_path;   // as GetModuleFileNameW reports it
};

enum class InstanceRole : std::uint8_t {
    First,
    Second,  // the launch was handed over; the process ends with status 0
};

class WindowsApp final : public shell::App, public shell::Backend {
public:
    explicit WindowsApp(WindowsStart start);
    ~WindowsApp() override;
    WindowsApp(WindowsApp const&) = delete;
    WindowsApp& operator=(WindowsApp const&) = delete;

    // The single-instance guard, before anything else exists: a second
    // launch forwards its command line and is told so; a first instance
    // also gets its folders and its default window icon. An error is the
    // start-up's fatal error. The core starts the rest (core::run_first_instance).
    [[nodiscard]] Result<InstanceRole> claim();

    // shell::Backend
    [[nodiscard]] shell::App& app() override { return *this; }
    void attach(shell::Events& events) override;
    [[nodiscard]] Result<> start_instance_guard() override;
    [[nodiscard]] Result<> start_url_schemes(std::vector<std::string> const& schemes) override;
    [[nodiscard]] Result<> start_opener() override;
    [[nodiscard]] Result<> start_login_item(std::vector<std::string> const& args) override;
    [[nodiscard]] Result<> start_shortcuts() override;
    [[nodiscard]] Result<> start_tray() override;
    // The message loop; Events::on_ready once it turns, then every message
    // until an exit request. Returns the request's status.
    [[nodiscard]] int run_loop() override;

    // shell::App
    [[nodiscard]] shell::Window* window(std::string_view label) override;
    [[nodiscard]] Result<> create_window(shell::WindowSpec spec) override;
    [[nodiscard]] std::vector<shell::Monitor> monitors() override;
    void exit(int status) override;
    [[nodiscard]] std::filesystem::path config_folder() const override { return m_folders.config; }
    [[nodiscard]] shell::TrayService& tray() override;
    [[nodiscard]] shell::ShortcutService& shortcuts() override;
    [[nodiscard]] shell::LoginItemService& login_item() override;
    [[nodiscard]] shell::UrlSchemeService& url_schemes() override;
    [[nodiscard]] shell::SystemOpener& opener() override;

    [[nodiscard]] std::vector<std::string> const& args() const { return m_start.args; }
    [[nodiscard]] UserFolders const& folders() const { return m_folders; }
    // The icon of every window that sets none of its own; none when the
    // executable's icon group could not be read.
    [[nodiscard]] std::optional<RgbaImage> const& default_icon() const { return m_default_icon; }

private:
    WindowsStart m_start;
    UserFolders m_folders;
    std::optional<RgbaImage> m_default_icon;
    shell::Events* m_events { nullptr };
    Win32Registry m_registry;
    std::unique_ptr<FirstInstance> m_instance;
    std::unique_ptr<WindowsUrlSchemeService> m_url_schemes;
    ShellExecuteOpener m_opener;
    std::unique_ptr<core::RegistryLoginItem> m_login_item;
    HICON m_icon { nullptr };
    std::unique_ptr<Win32Gui> m_gui;
    bool m_loop_running { false };
    bool m_exit_requested { false };
    int m_exit_status { 0 };
};

}  // namespace uvo::windows_backend
