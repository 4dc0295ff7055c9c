#pragma once

// The application shell of the Windows build: the message loop of the main
// thread, the application handle the core drives, and the desktop services
// in the order the start-up fixes: the single-instance guard, the URL-scheme
// service, the system opener, the login item, the window-geometry store,
// the global shortcut.
//
// Start-up: `assemble` claims the instance first. A second launch forwards
// its command line and is told so (the entry then ends with status 0): it
// does nothing but the guard's work. The first instance makes the default
// window icon, builds the other services, and `run` enters the loop, which
// runs the core's set-up step once it turns, then every event until an exit
// request. The exit gives the geometry store its save and ends with the
// request's status.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <uvo/core/login_item.h>
#include <uvo/core/window_state.h>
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

class WindowsApp final : public shell::App {
public:
    explicit WindowsApp(WindowsStart start);
    ~WindowsApp() override;

    // The services, in order; a failure is the start-up's fatal error.
    [[nodiscard]] Result<InstanceRole> assemble();
    // The message loop; returns the exit status.
    [[nodiscard]] int run();

    [[nodiscard]] shell::Window* window(std::string_view label) override;
    [[nodiscard]] Result<> create_window(shell::WindowSpec spec) override;
    [[nodiscard]] std::vector<shell::Monitor> monitors() override;
    void exit(int status) override;
    [[nodiscard]] std::vector<std::string> const& args() const override { return m_start.args; }
    [[nodiscard]] StaticConfig const& config() const override { return *m_start.config; }
    [[nodiscard]] shell::TrayService& tray() override;
    [[nodiscard]] shell::ShortcutService& shortcuts() override;
    [[nodiscard]] shell::LoginItemService& login_item() override;
    [[nodiscard]] shell::UrlSchemeService& url_schemes() override;
    [[nodiscard]] shell::SystemOpener& opener() override;

    [[nodiscard]] UserFolders const& folders() const { return m_folders; }
    // The icon of every window that sets none of its own; none when the
    // executable's icon group could not be read.
    [[nodiscard]] std::optional<RgbaImage> const& default_icon() const { return m_default_icon; }

private:
    void run_exit_services();

    WindowsStart m_start;
    UserFolders m_folders;
    std::optional<RgbaImage> m_default_icon;
    Win32Registry m_registry;
    std::unique_ptr<FirstInstance> m_instance;
    std::unique_ptr<WindowsUrlSchemeService> m_url_schemes;
    ShellExecuteOpener m_opener;
    std::unique_ptr<core::RegistryLoginItem> m_login_item;
    std::unique_ptr<core::WindowStateStore> m_window_state;
    HICON m_icon { nullptr };
    std::unique_ptr<Win32Gui> m_gui;
    bool m_loop_running { false };
    bool m_exited { false };
};

}  // namespace uvo::windows_backend
