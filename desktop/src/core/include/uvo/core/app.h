#pragma once

// The application: set-up, window creation and the routing of events. It
// owns what is the whole application's (the app address, parsed once; the
// window-geometry store; the preferences; the permission answers
// (permission_prompts.h); the secondary windows' numbering; the downloads
// under way (downloads_under_way.h); the notifications shown
// (notifications.h); the timers and their owners (timer_table.h); the
// current link) and one page session per window (page_session.h), which
// owns what is that window's page's: its policy, guards, load time-out,
// retry and questions. It hears every event through shell::Events and
// hands each event of a window's page to that window's session. A backend
// starts it with run_first_instance and from then on only forwards toolkit
// events and carries out requests.
//
// The life of a window: open_window asks the shell for it, with the
// engine policy of every window (engine_policy.h), gives it its
// page session, then restores its geometry (the main window's), sets the
// zoom, shows it when its spec says so and loads its address; a secondary
// window, made for its opener's page, loads and shows itself. Its events
// then reach its session until on_window_destroyed, when the session ends.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <uvo/core/downloads_under_way.h>
#include <uvo/core/notifications.h>
#include <uvo/core/page_session.h>
#include <uvo/core/permission_prompts.h>
#include <uvo/core/permissions.h>
#include <uvo/core/preferences.h>
#include <uvo/core/shortcut.h>
#include <uvo/core/timer_table.h>
#include <uvo/core/window_state.h>
#include <uvo/base/config.h>
#include <uvo/base/error.h>
#include <uvo/shell/app.h>
#include <uvo/shell/backend.h>
#include <uvo/shell/events.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>
#include <uvo/url/url.h>

namespace uvo::core {

// The argument the login item adds to the command line.
inline constexpr std::string_view kStartupFlag = "--au-demarrage";

// True when some argument, executable path included, equals the startup flag
// exactly (same bytes; no prefix, suffix or value).
[[nodiscard]] bool started_at_login(std::vector<std::string> const& args);

// A build setting that cannot serve: the fatal message and its cause.
struct AddressFault {
    std::string_view message;  // kAppUrlInvalidMessage or kSignInAddressFailureMessage
    std::string cause;         // the parser's or the resolver's reason
};

class Application final : public shell::Events {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Parses the app address of `config` and checks that the sign-in address
    // resolves against it, so that a faulty build stops at start, never on a
    // later link. `args` is this process's command line, executable path
    // first; a link on it becomes the current link now. `app` and `config`
    // outlive the application.
    // `now` is the clock the window guards read (the steady clock when
    // none is given).
    [[nodiscard]] static std::expected<std::unique_ptr<Application>, AddressFault> create(shell::App& app, StaticConfig const& config, std::vector<std::string> args, Clock now = {});

    // The life of a first instance: the services in their order, the event
    // loop (whose readiness runs the set-up step), the exit. A service that
    // cannot start is a fatal stop. Returns the exit status.
    [[nodiscard]] int run(shell::Backend& backend);

    // In order: the main window (hidden when started at login), the tray, the
    // shortcut, the deep links. Returns the error of the window or the tray.
    [[nodiscard]] Result<> set_up();

    // The window life cycle above; returns the window, or the shell's error.
    [[nodiscard]] Result<shell::Window*> open_window(shell::WindowSpec spec);
    // The main window, hidden or shown, through open_window.
    [[nodiscard]] Result<shell::Window*> open_main_window(bool visible);

    // shell::Events
    void on_ready() override;  // set_up(); an error is a fatal stop
    [[nodiscard]] shell::CloseResponse on_window_event(shell::Window& window, shell::WindowEvent const& event) override;
    void on_window_destroyed(shell::Window& window) override;
    // A link alone on the forwarded command line becomes the current link and
    // is acted on; then the window comes forward once, without the page
    // event, with the launch's activation token. The directory is not used.
    void on_forwarded_launch(shell::ForwardedLaunch const& launch) override;
    void on_link(std::string_view url_text) override;
    void on_menu_item(std::string_view entry_id) override;
    // The check mark of "demarrage" from a fresh query of the login item.
    void on_tray_menu_opening() override;
    // A new press of a shortcut only (ShortcutPresses), then the toggle.
    void on_shortcut(shell::Shortcut shortcut, shell::ShortcutState state) override;
    // The same quit as the tray's: status 0, so the geometry is saved.
    void on_quit_request() override;

    // The page's events go to the window's page session (page_session.h),
    // which applies the main window's policy to its own page (navigation.h)
    // and the secondary windows' to theirs (popups.h).
    [[nodiscard]] shell::NavigationVerdict on_navigation_query(shell::Window& window, std::string_view url_text) override;
    [[nodiscard]] bool on_navigation(shell::Window& window, std::string_view url_text) override;
    // A script's request during a user action opens a secondary window,
    // numbered "popup-1", "popup-2"…; any other is decided as a navigation
    // of `window` (popups.h, navigation.h) and, allowed, loads there.
    [[nodiscard]] shell::Window* on_new_window(shell::Window& window, shell::NewWindowRequest const& request) override;
    // The size and place its opener asked for, within the secondary window's
    // limits and the work area (popups.h).
    [[nodiscard]] shell::PopupGeometry on_popup_ready(shell::Window& window, shell::PopupAsked const& asked) override;
    void on_load_progress(shell::Window& window, shell::LoadProgress progress, std::string_view url_text) override;
    void on_load_finished(shell::Window& window, std::string_view url_text) override;
    [[nodiscard]] shell::LoadFailedAnswer on_load_failed(shell::Window& window, std::string_view url_text, shell::LoadError const& error) override;
    // A secondary window's title bar names its page's origin before the
    // page's title (popups.h); the main window's stays the app's.
    void on_page_title(shell::Window& window, std::string_view title) override;
    // A secondary window closes; the main window stays.
    void on_page_close(shell::Window& window) override;
    [[nodiscard]] shell::WebProcessAnswer on_web_process_gone(shell::Window& window, std::string_view url_text, shell::WebProcessEnd end) override;
    void on_page_responsiveness(shell::Window& window, bool responsive) override;
    [[nodiscard]] shell::ReplacedPageAnswer on_refused_load_replaced_page(shell::Window& window, shell::ReplacedPage const& page) override;
    // The key table (window_keys.h); zoom (kept in the preferences), full
    // screen and quit are carried out here.
    [[nodiscard]] shell::PageCommand on_window_input(shell::Window& window, shell::WindowInput const& input) override;
    // The find bar's rules (find_bar.h).
    [[nodiscard]] shell::FindStep on_find_bar(shell::Window& window, shell::FindBarEvent const& event) override;

    // The app's origin asks once per kind (permissions.h); the questions of
    // a window wait in turn in its session, one on its bar at a time.
    // Device names follow the stored camera and microphone answers, never
    // asking. An answer is stored and saved at once (PermissionPrompts); a
    // dismissed question stores nothing.
    [[nodiscard]] shell::PermissionReply on_permission_request(shell::Window& window, shell::PermissionRequest const& request) override;
    void on_permission_answer(shell::Window& window, shell::PermissionAnswer answer) override;
    [[nodiscard]] std::vector<std::pair<std::string, bool>> on_notification_permissions() override;
    [[nodiscard]] std::optional<shell::PermissionState> on_permission_query(shell::Window& window, std::string_view name, std::string_view origin) override;

    // Downloads of the app's pages only, under a free name in the download
    // folder; the end is told by a notification (downloads.h).
    [[nodiscard]] bool on_download_started(shell::DownloadStart const& download) override;
    [[nodiscard]] std::optional<std::filesystem::path> on_download_destination(std::uint64_t id, std::string_view suggested_name, shell::DownloadPlaces const& places) override;
    void on_download_ended(std::uint64_t id, shell::DownloadEnd end) override;

    // A page's notification becomes a desktop one, "Ouvrir" bringing the
    // main window forward with the page event and telling the page; a
    // download's, "Ouvrir" and "Afficher dans le dossier".
    void on_page_notification(shell::Window& window, shell::PageNotification const& notification) override;
    void on_page_notification_closed(shell::Window& window, std::uint64_t notification_id) override;
    void on_notification_action(std::uint32_t id, std::string_view key) override;
    void on_notification_closed(std::uint32_t id) override;

    void on_network_changed(bool available) override;
    void on_timer(shell::TimerId timer) override;

    // Saves the window geometry (failures dropped) and refuses the
    // permission requests still waiting for an answer.
    void on_exit() override;

    [[nodiscard]] url::Url const& app_address() const { return m_address; }
    [[nodiscard]] Preferences const& preferences() const { return m_preferences; }
    [[nodiscard]] PermissionStore const& permissions() const { return m_permissions.store(); }
    [[nodiscard]] std::optional<url::Url> const& current_link() const { return m_current_link; }
    // Empty until run() has started the services.
    [[nodiscard]] std::optional<WindowStateStore> const& window_state() const { return m_store; }
    // Loads the geometry store from the configuration folder; run() does it
    // in its place among the services.
    void load_window_state();
    // Loads the preferences and the permission answers from their folders;
    // run() does it with the geometry store.
    void load_preferences();

    // The waits between retries of a failed load of the app's page.
    static constexpr std::chrono::milliseconds kFirstRetryDelay = PageSession::kFirstRetryDelay;
    static constexpr std::chrono::milliseconds kLongestRetryDelay = PageSession::kLongestRetryDelay;

private:
    Application(shell::App& app, StaticConfig const& config, std::vector<std::string> args, url::Url address, Clock now);

    // The session of `window`'s page, made at its first event when the
    // window was not made by open_window.
    [[nodiscard]] PageSession& session(shell::Window const& window);
    [[nodiscard]] PageSession* main_session();
    // After the application brought the main window forward.
    void window_brought_forward();

    shell::App& m_app;
    StaticConfig const& m_config;
    Clock m_now;
    std::vector<std::string> m_args;
    url::Url m_address;
    std::vector<std::string> m_schemes;
    std::optional<url::Url> m_current_link;
    std::optional<WindowStateStore> m_store;
    Preferences m_preferences;
    PermissionPrompts m_permissions;
    DesktopNotifications m_notifications;
    DownloadsUnderWay m_downloads;
    TimerTable m_timers;
    unsigned m_popup_count { 0 };
    ShortcutPresses m_shortcut_presses;
    // Last, so that the sessions go before what they reach.
    std::map<std::string, std::unique_ptr<PageSession>, std::less<>> m_sessions;
};

// Application::create and run; a faulty app address stops the process with
// the fault's message and cause before any service starts.
[[nodiscard]] int run_first_instance(shell::Backend& backend, StaticConfig const& config, std::vector<std::string> args);

}  // namespace uvo::core
