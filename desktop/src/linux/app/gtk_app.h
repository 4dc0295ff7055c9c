#pragma once

// The application handle and backend of the GTK build: owns the desktop
// services, the web engine and the windows, and runs the GTK main loop. The
// core (core::Application) starts the services in its order through the
// start_* calls and hears every toolkit event through shell::Events:
//  - single instance: the endpoint the launcher claimed, on the main loop;
//  - URL schemes: a desktop entry and the default x-scheme-handler;
//  - system opener: GIO;
//  - login item: an XDG autostart entry;
//  - global shortcut: X11 key grab or the desktop portal;
//  - tray: a StatusNotifierItem.
// The loop's first idle calls Events::on_ready. SIGTERM, SIGHUP and SIGINT,
// the ends of a session, reach Events::on_quit_request through the main loop
// (g_unix_signal_add). An exit request ends the loop and run_loop returns its
// status, windows still alive.
//
// Beside the services, all translated for the core: the downloads of every
// window (downloads.h), the desktop notifications (notifications.h), each
// window's keys (window_keys.h) and permission bar (permissions.h), the main
// loop's timers, and GIO's network monitor (Events::on_network_changed).
// Secondary windows are made here when the core asks for one with an
// opener: related to the opener's view.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/shell/backend_entry.h>
#include <uvo/shell/app.h>
#include <uvo/shell/backend.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

#include "app_icons.h"
#include "downloads.h"
#include "services/notifications.h"
#include "window/gtk_window.h"
#include "services/instance_watch.h"
#include "system_opener.h"
#include "services/url_scheme_service.h"
#include "engine/web_engine.h"

namespace uvo::linux_backend {

// Where the application keeps its files, from the XDG base directories.
struct UserFolders {
    std::filesystem::path config_home;  // $XDG_CONFIG_HOME
    std::filesystem::path data_home;    // $XDG_DATA_HOME
    std::filesystem::path cache_home;   // $XDG_CACHE_HOME
    std::vector<std::filesystem::path> system_config_dirs;  // $XDG_CONFIG_DIRS
    std::vector<std::filesystem::path> system_data_dirs;    // $XDG_DATA_DIRS
    std::string search_path;                                // $PATH

    [[nodiscard]] static UserFolders from_environment();
};

class GtkApp final : public shell::App, public shell::Backend {
public:
    // `start` and what it points to outlive the application.
    // `sandbox` is the try of WebKit's sandbox, started before GTK's.
    GtkApp(UvoBackendStart const& start, UserFolders folders, SandboxCheck sandbox);
    ~GtkApp() override;
    GtkApp(GtkApp const&) = delete;
    GtkApp& operator=(GtkApp const&) = delete;

    [[nodiscard]] std::vector<std::string> const& args() const { return m_args; }

    // shell::Backend
    [[nodiscard]] shell::App& app() override { return *this; }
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
    [[nodiscard]] bool makes_secondary_windows() const override { return true; }
    // WebKitGTK has no find bar or print dialog of its own behind a key.
    [[nodiscard]] bool engine_carries_out(shell::PageCommand) const override { return false; }
    [[nodiscard]] std::vector<shell::Monitor> monitors() override;
    void exit(int status) override;
    [[nodiscard]] std::filesystem::path config_folder() const override;
    [[nodiscard]] std::filesystem::path data_folder() const override;
    [[nodiscard]] shell::NotificationService& notifications() override;
    [[nodiscard]] shell::TimerId start_timer(std::chrono::milliseconds delay) override;
    void cancel_timer(shell::TimerId timer) override;
    [[nodiscard]] shell::TrayService& tray() override { return *m_tray; }
    [[nodiscard]] shell::ShortcutService& shortcuts() override { return *m_shortcuts; }
    [[nodiscard]] shell::LoginItemService& login_item() override { return *m_login_item; }
    [[nodiscard]] shell::UrlSchemeService& url_schemes() override { return *m_url_schemes; }
    [[nodiscard]] shell::SystemOpener& opener() override { return m_opener; }

private:
    // The application's per-user folders made private (core/private_folders.h).
    [[nodiscard]] Result<> make_private_folders() const;
    [[nodiscard]] Result<WebEngine> create_engine() const;
    [[nodiscard]] GtkWebWindow* gtk_window(std::string_view label);
    void on_window_destroyed(GtkWebWindow& window);
    // Keys, the permission bar and notifications: what every window gets
    // beside its page.
    void attach_window_parts(GtkWebWindow& window);

    // Signal and source handlers, each the toolkit's arguments but the user
    // data (glib_callback).
    gboolean on_ready();
    void on_network_changed(GNetworkMonitor*, gboolean available);
    void on_notification_permissions(WebKitWebContext* context);
    gboolean on_reap();
    gboolean on_quit_signal();

    StaticConfig const& m_config;
    std::vector<std::string> m_args;
    std::string m_executable_path;
    int m_instance_listen_fd;
    UserFolders m_folders;
    // Whether WebKit's sandbox can start (engine/web_engine.h), tried while
    // the rest is made; asked before the first web view.
    SandboxCheck m_sandbox;
    AppIcons m_icons;
    Result<> m_private_folders;
    shell::Events* m_events { nullptr };

    std::unique_ptr<InstanceWatch> m_instance;
    std::unique_ptr<LinuxUrlSchemeService> m_url_schemes;
    GioSystemOpener m_opener;
    std::unique_ptr<shell::LoginItemService> m_login_item;
    std::unique_ptr<shell::ShortcutService> m_shortcuts;
    std::unique_ptr<shell::TrayService> m_tray;

    std::unique_ptr<DesktopNotificationService> m_notifications;
    std::optional<WebEngine> m_engine;
    std::optional<ScopedSignal> m_notification_permissions;
    std::unique_ptr<DownloadManager> m_downloads;
    std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> m_windows;
    std::vector<std::unique_ptr<GtkWebWindow>> m_destroyed_windows;
    guint m_reap_source { 0 };
    std::vector<guint> m_signal_sources;
    std::optional<ScopedSignal> m_network_changed;

    int m_exit_status { 0 };
    bool m_exit_requested { false };
};

}  // namespace uvo::linux_backend
