#include "gtk_app.h"

#include "engine/render_path.h"
#include "engine/start_step.h"

#include <uvo/linux/glib_callback.h>

#include <algorithm>
#include <utility>

#include <csignal>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <uvo/core/private_folders.h>
#include <uvo/linux/services.h>
#include <uvo/system/files.h>

#include "window/permissions.h"
#include "window/window_keys.h"

namespace uvo::linux_backend {

UserFolders UserFolders::from_environment()
{
    // GLib reads the XDG variables and falls back on ~/.config and the like.
    UserFolders folders;
    folders.config_home = g_get_user_config_dir();
    folders.data_home = g_get_user_data_dir();
    folders.cache_home = g_get_user_cache_dir();
    for (char const* const* dir = g_get_system_config_dirs(); dir && *dir; ++dir)
        folders.system_config_dirs.emplace_back(*dir);
    for (char const* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        folders.system_data_dirs.emplace_back(*dir);
    char const* path = g_getenv("PATH");
    folders.search_path = path ? path : "";
    return folders;
}

GtkApp::GtkApp(UvoBackendStart const& start, UserFolders folders, SandboxCheck sandbox)
    : m_config(*start.config)
    , m_executable_path(start.executable_path ? start.executable_path : "")
    , m_instance_listen_fd(start.instance_endpoint ? start.instance_endpoint->listen_fd : -1)
    , m_folders(std::move(folders))
    , m_sandbox(std::move(sandbox))
    , m_icons(AppIcons::decode())
{
    for (int i = 0; i < start.argc; ++i)
        m_args.emplace_back(start.argv[i] ? start.argv[i] : "");
    if (m_executable_path.empty() && !m_args.empty())
        m_executable_path = m_args.front();
    m_icons.install_as_default_window_icon();
    // The name the desktop entries give as "Icon=".
    AppIcons::install_in_icon_theme(m_folders.data_home, std::string(m_config.identity.identifier));

    m_private_folders = make_private_folders();

    // The engine's network process and the drawing-path probe take a few
    // hundred milliseconds between them on a cold start: the process is
    // started now, while the services start and the window is built, and the
    // probe runs while it loads. No web process starts before the first web
    // view, which waits for the sandbox's answer. The first window takes the
    // engine as it is (or shows why there is none).
    if (!m_private_folders)
        return;
    if (auto engine = create_engine()) {
        m_engine = std::move(*engine);
        trace_step("web-context");
        m_engine->start_network_process();
        (void)render_path();  // kept for the first web view
    }
}

Result<> GtkApp::make_private_folders() const
{
    core::UserBaseFolders const bases { m_folders.config_home, m_folders.data_home, m_folders.cache_home };
    for (auto const& folder : core::private_folders(bases, m_config.identity.identifier)) {
        if (auto made = system::make_private_folder(folder, core::kPrivateFolderMode); !made)
            return made;
    }
    return {};
}

Result<WebEngine> GtkApp::create_engine() const
{
    return WebEngine::create({ m_folders.data_home / m_config.identity.identifier, m_folders.cache_home / m_config.identity.identifier,
        web_process_folder_beside_backend() });
}

void GtkApp::attach(shell::Events& events)
{
    m_events = &events;
}

GtkApp::~GtkApp()
{
    // The core has ended: the windows' last signals reach no one.
    m_events = nullptr;
    m_network_changed.reset();
    for (guint source : m_signal_sources)
        g_source_remove(source);
    if (m_reap_source)
        g_source_remove(m_reap_source);
    // Windows before the engine they use, services in reverse order.
    m_destroyed_windows.clear();
    m_windows.clear();
    m_downloads.reset();
    m_notification_permissions.reset();
    m_engine.reset();
    m_notifications.reset();
    m_tray.reset();
    m_shortcuts.reset();
    m_login_item.reset();
    m_url_schemes.reset();
    m_instance.reset();
    if (m_instance_listen_fd >= 0)
        ::close(m_instance_listen_fd);
}

Result<> GtkApp::start_instance_guard()
{
    // The launcher claimed the instance; the hand-overs arrive here.
    if (m_instance_listen_fd < 0)
        return {};
    m_instance = std::make_unique<InstanceWatch>(instance::UniqueFd(std::exchange(m_instance_listen_fd, -1)), ::getuid(),
        [this](instance::ForwardedLaunch const& forwarded) {
            m_events->on_forwarded_launch(shell::ForwardedLaunch {
                forwarded.launch.working_directory,
                forwarded.launch.args,
                shell::ActivationToken { forwarded.activation_token },
            });
        });
    return {};
}

Result<> GtkApp::start_url_schemes(std::vector<std::string> const& schemes)
{
    std::string const identifier(m_config.identity.identifier);
    SchemeRegistration registration;
    registration.identifier = identifier;
    registration.product_name = std::string(m_config.identity.product_name);
    registration.executable_path = m_executable_path;
    registration.icon = identifier;
    registration.schemes = schemes;
    registration.user_data_home = m_folders.data_home;
    registration.system_data_dirs = m_folders.system_data_dirs;
    registration.search_path = m_folders.search_path;
    m_url_schemes = std::make_unique<LinuxUrlSchemeService>(std::move(registration));
    return {};
}

Result<> GtkApp::start_opener()
{
    return {}; // GIO needs no set-up
}

Result<> GtkApp::start_login_item(std::vector<std::string> const& args)
{
    std::string const identifier(m_config.identity.identifier);
    AutostartSettings autostart;
    autostart.identifier = identifier;
    autostart.entry_name = std::string(m_config.identity.product_name);
    autostart.executable_path = m_executable_path;
    autostart.arguments = args;
    autostart.icon = identifier;
    autostart.user_config_home = m_folders.config_home;
    autostart.system_config_dirs = m_folders.system_config_dirs;
    m_login_item = make_login_item_service(std::move(autostart));
    if (!m_login_item)
        return fail("service de lancement à l'ouverture de session indisponible");
    return {};
}

Result<> GtkApp::start_shortcuts()
{
    m_shortcuts = make_shortcut_service(std::string(m_config.identity.identifier), *m_events);
    if (!m_shortcuts)
        return fail("service de raccourci global indisponible");
    return {};
}

Result<> GtkApp::start_tray()
{
    m_tray = make_tray_service(m_icons.at_least(128), *m_events);
    if (!m_tray)
        return fail("service d'icône de notification indisponible");
    return {};
}

int GtkApp::run_loop()
{
    // From here on these signals no longer kill the process: they quit it.
    for (int signal : { SIGTERM, SIGHUP, SIGINT })
        m_signal_sources.push_back(g_unix_signal_add(signal, glib_callback<&GtkApp::on_quit_signal>, this));
    g_idle_add_full(G_PRIORITY_DEFAULT, glib_callback<&GtkApp::on_ready>, this, nullptr);
    GNetworkMonitor* network = g_network_monitor_get_default();
    m_network_changed.emplace(network, g_signal_connect(network, "network-changed", G_CALLBACK(glib_callback<&GtkApp::on_network_changed>), this));
    if (!m_exit_requested)
        gtk_main();
    return m_exit_status;
}

gboolean GtkApp::on_ready()
{
    m_events->on_ready();
    trace_step("set-up-done");
    return G_SOURCE_REMOVE;
}

void GtkApp::on_network_changed(GNetworkMonitor*, gboolean available)
{
    if (m_events)
        m_events->on_network_changed(available != FALSE);
}

void GtkApp::on_notification_permissions(WebKitWebContext* context)
{
    if (m_events)
        initialize_notification_permissions(context, m_events->on_notification_permissions());
}

gboolean GtkApp::on_quit_signal()
{
    m_events->on_quit_request();
    return G_SOURCE_CONTINUE;
}

void GtkApp::exit(int status)
{
    m_exit_status = status;
    m_exit_requested = true;
    if (!m_instance) {
        if (gtk_main_level() > 0)
            gtk_main_quit();
        return;
    }
    // A quitting instance takes no more launches, and its loop ends only
    // after those it took and acknowledged have reached the application.
    m_instance->stop_taking([] {
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
}

std::filesystem::path GtkApp::config_folder() const
{
    return m_folders.config_home / m_config.identity.identifier;
}

std::filesystem::path GtkApp::data_folder() const
{
    return m_folders.data_home / m_config.identity.identifier;
}

shell::NotificationService& GtkApp::notifications()
{
    if (!m_notifications)
        m_notifications = std::make_unique<DesktopNotificationService>(std::string(m_config.identity.product_name), std::string(m_config.identity.identifier), *m_events);
    return *m_notifications;
}

namespace {

// A timer of the core's: its id is the GLib source's.
struct TimerCall {
    shell::Events** events;
    guint id { 0 };

    gboolean fire()
    {
        if (*events)
            (*events)->on_timer(id);
        return G_SOURCE_REMOVE;
    }
};

}  // namespace

shell::TimerId GtkApp::start_timer(std::chrono::milliseconds delay)
{
    auto* call = new TimerCall { &m_events };
    auto const interval = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
    call->id = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, glib_callback<&TimerCall::fire>, call,
        [](gpointer data) { delete static_cast<TimerCall*>(data); });
    return call->id;
}

void GtkApp::cancel_timer(shell::TimerId timer)
{
    // A timer that fired is gone from the loop already.
    auto const id = static_cast<guint>(timer);
    if (id != 0 && id == timer && g_main_context_find_source_by_id(nullptr, id))
        g_source_remove(id);
}

GtkWebWindow* GtkApp::gtk_window(std::string_view label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

shell::Window* GtkApp::window(std::string_view label)
{
    return gtk_window(label);
}

Result<shell::Window*> GtkApp::create_window(shell::WindowSpec spec)
{
    if (gtk_window(spec.label))
        return fail("une fenêtre " + spec.label + " existe déjà");
    // The engine keeps the session in these folders: it never opens one
    // that others may read (the set-up failure names it).
    if (!m_private_folders)
        return std::unexpected(m_private_folders.error());
    trace_step("sandbox-asked", spec.label.c_str());
    if (auto const& sandbox = m_sandbox.result(); !sandbox) {
        show_sandbox_unavailable_dialog(sandbox.error());
        return std::unexpected(sandbox.error());
    }
    trace_step("sandbox-answered", spec.label.c_str());
    if (!m_engine) {
        auto engine = create_engine();
        if (!engine) {
            show_missing_engine_dialog();
            return std::unexpected(engine.error());
        }
        m_engine = std::move(*engine);
    }
    if (!m_downloads) {
        WebKitWebContext* context = m_engine->context();
        m_notification_permissions.emplace(context, g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(glib_callback<&GtkApp::on_notification_permissions>), this));
        m_downloads = std::make_unique<DownloadManager>(context, *m_events);
    }

    std::string const label = spec.label;
    auto on_destroyed = [this](GtkWebWindow& window) { on_window_destroyed(window); };
    Result<std::unique_ptr<GtkWebWindow>> created = fail("la fenêtre " + spec.opener + " n'existe pas");
    if (spec.opener.empty()) {
        created = GtkWebWindow::create(std::move(spec), m_engine->context(), *m_events, std::move(on_destroyed));
    } else if (auto* opener = gtk_window(spec.opener)) {
        created = GtkWebWindow::create_popup(std::move(spec), opener->web_view(), *m_events, std::move(on_destroyed));
    }
    if (!created)
        return std::unexpected(created.error());
    GtkWebWindow* window = created->get();
    m_windows.emplace(label, std::move(*created));
    attach_window_parts(*window);
    return window;
}

void GtkApp::attach_window_parts(GtkWebWindow& window)
{
    window.attach(std::make_unique<WindowKeys>(window, *m_events));
    window.attach_permissions(std::make_unique<PagePermissions>(window, *m_events));
}

std::vector<shell::Monitor> GtkApp::monitors()
{
    std::vector<shell::Monitor> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return list;
    int const count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor)
            continue;
        GdkRectangle geometry {};
        gdk_monitor_get_geometry(monitor, &geometry);
        int const scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
        list.push_back(shell::Monitor {
            { geometry.x * scale, geometry.y * scale },
            { static_cast<std::uint32_t>(std::max(geometry.width, 0) * scale), static_cast<std::uint32_t>(std::max(geometry.height, 0) * scale) },
        });
    }
    return list;
}

void GtkApp::on_window_destroyed(GtkWebWindow& window)
{
    // Freed from an idle: the window is still inside its destroy signal.
    auto it = m_windows.find(window.label());
    if (it == m_windows.end() || it->second.get() != &window)
        return;
    if (m_events)
        m_events->on_window_destroyed(window);
    m_destroyed_windows.push_back(std::move(it->second));
    m_windows.erase(it);
    if (!m_reap_source)
        m_reap_source = g_idle_add(glib_callback<&GtkApp::on_reap>, this);
}

gboolean GtkApp::on_reap()
{
    m_reap_source = 0;
    m_destroyed_windows.clear();
    return G_SOURCE_REMOVE;
}

}  // namespace uvo::linux_backend
