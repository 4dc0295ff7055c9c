#pragma once

// The application handle of the GTK backend: owns the desktop services, the
// web engine and the windows, and runs the GTK main loop.
//
// Assembly, in this order (each service is ready before the next exists):
//  1. the single-instance endpoint, already claimed by the launcher, attached
//     to the main loop; forwarded launches call core::on_second_launch;
//  2. the URL-scheme service (core::LinkHub + the desktop registration);
//  3. the system opener (GIO);
//  4. the login item (XDG autostart) with the argument "--au-demarrage";
//  5. the window-geometry store, $XDG_CONFIG_HOME/<identifier>/.window-state.json;
//  6. the global shortcut, whose presses go to core::handle_shortcut;
// then the tray service, which the set-up step fills. The set-up step
// (core::set_up_or_stop) runs from the loop's first idle. An exit request
// ends the loop; the geometry store then writes its file and run() returns
// the status.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/core/permissions.h>
#include <uvo/core/window_keys.h>
#include <uvo/core/window_state.h>
#include <uvo/shell/backend_entry.h>
#include <uvo/shell/shell.h>

#include "app_icons.h"
#include "downloads.h"
#include "notifications.h"
#include "gtk_window.h"
#include "instance_watch.h"
#include "system_opener.h"
#include "url_scheme_service.h"
#include "web_engine.h"

namespace uvo::linux_backend {

// Where the application keeps its files, from the XDG base directories.
struct UserFolders {
    std::filesystem::path config_home;  // $XDG_CONFIG_HOME
    std::filesystem::path data_home;    // $XDG_DATA_HOME
    std::filesystem::path cache_home;   // $XDG_CACHE_HOME
    std::vector<std::filesystem::path> system_config_dirs;  // $XDG_CONFIG_DIRS

    [[nodiscard]] static UserFolders from_environment();
};

class GtkApp final : public shell::App {
public:
    // `start` and what it points to outlive the application.
    GtkApp(UvoBackendStart const& start, UserFolders folders);
    ~GtkApp() override;
    GtkApp(GtkApp const&) = delete;
    GtkApp& operator=(GtkApp const&) = delete;

    // Builds the services in order; an error is a start-up failure.
    [[nodiscard]] Result<> assemble();

    // Runs the loop until an exit request; returns its status.
    [[nodiscard]] int run();

    // shell::App
    [[nodiscard]] shell::Window* window(std::string_view label) override;
    [[nodiscard]] Result<> create_window(shell::WindowSpec spec) override;
    [[nodiscard]] std::vector<shell::Monitor> monitors() override;
    void exit(int status) override;
    [[nodiscard]] std::vector<std::string> const& args() const override { return m_args; }
    [[nodiscard]] StaticConfig const& config() const override { return m_config; }
    [[nodiscard]] shell::TrayService& tray() override { return *m_tray; }
    [[nodiscard]] shell::ShortcutService& shortcuts() override { return *m_shortcuts; }
    [[nodiscard]] shell::LoginItemService& login_item() override { return *m_login_item; }
    [[nodiscard]] shell::UrlSchemeService& url_schemes() override { return *m_url_schemes; }
    [[nodiscard]] shell::SystemOpener& opener() override { return m_opener; }

private:
    [[nodiscard]] GtkWebWindow* gtk_window(std::string_view label);
    void on_forwarded_launch(instance::ForwardedLaunch const& forwarded);
    shell::CloseResponse on_window_event(GtkWebWindow& window, shell::WindowEvent const& event);
    void on_window_destroyed(GtkWebWindow& window);
    // Keys, downloads, prompts: what every window gets beside its page.
    void attach_window_parts(GtkWebWindow& window);
    [[nodiscard]] GtkWebWindow::Handlers window_handlers();
    // A secondary window for `opener`'s page; its view, or null.
    [[nodiscard]] WebKitWebView* create_popup(GtkWebWindow& opener);
    [[nodiscard]] std::filesystem::path preferences_file() const;

    static gboolean set_up_cb(gpointer self) noexcept;
    static gboolean reap_cb(gpointer self) noexcept;

    StaticConfig const& m_config;
    std::vector<std::string> m_args;
    std::string m_executable_path;
    int m_instance_listen_fd;
    UserFolders m_folders;
    AppIcons m_icons;

    std::unique_ptr<InstanceWatch> m_instance;
    std::unique_ptr<LinuxUrlSchemeService> m_url_schemes;
    GioSystemOpener m_opener;
    std::unique_ptr<shell::LoginItemService> m_login_item;
    std::optional<core::WindowStateStore> m_store;
    std::unique_ptr<shell::ShortcutService> m_shortcuts;
    std::unique_ptr<shell::TrayService> m_tray;
    core::Preferences m_preferences;
    core::PermissionStore m_permissions;

    std::unique_ptr<DesktopNotifier> m_notifier;
    std::optional<WebEngine> m_engine;
    std::unique_ptr<DownloadManager> m_downloads;
    std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> m_windows;
    std::vector<std::unique_ptr<GtkWebWindow>> m_destroyed_windows;
    guint m_reap_source { 0 };
    unsigned m_popup_count { 0 };

    int m_exit_status { 0 };
    bool m_exit_requested { false };
};

}  // namespace uvo::linux_backend
