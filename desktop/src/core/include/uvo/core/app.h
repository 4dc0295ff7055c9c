#pragma once

// The application: one object that owns what the application knows (the app
// address, parsed once; the window-geometry store; the preferences; the
// page-permission answers and the questions waiting for one; the secondary
// windows' numbering; each window's crash guard, replaced-page guard and
// load time-out; the downloads under way and the notifications shown; the current link; the retry of a failed load) and
// hears every event through shell::Events. A backend starts it with
// run_first_instance and from then on only forwards toolkit events and
// carries out requests.
//
// The life of a window: open_window asks the shell for it, then restores
// its geometry (the main window's), sets the zoom, shows it when its spec
// says so and loads its address; a secondary window, made for its opener's
// page, loads and shows itself. Its events then reach the handlers below
// until on_window_destroyed, when what the application kept for it goes.
//
// A failed load of the app's page in the main window is tried again by
// itself: after 1 s, then after twice the last wait, at most 5 minutes; at
// once when the system says the network is back or when the application
// brings the window forward; never while a retry is loading; no more once a
// page of the window has loaded. The error page's "Réessayer" and F5 work as
// before, beside it.
//
// A top-level load of any window that has had no answer kTopLevelLoadTimeout
// after it started, or after its last redirect, is stopped when its failure
// would show the error page, and then fails as timed out (the error page and
// the retry above); any other goes on waiting.

#include <chrono>
#include <cstdint>
#include <deque>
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

#include <uvo/core/page_errors.h>
#include <uvo/core/permissions.h>
#include <uvo/core/preferences.h>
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
    void on_shortcut(shell::Shortcut shortcut, shell::ShortcutState state) override;
    // The same quit as the tray's: status 0, so the geometry is saved.
    void on_quit_request() override;

    // The main window's policy for its own page (navigation.h), the
    // secondary windows' for theirs (popups.h).
    [[nodiscard]] shell::NavigationVerdict on_navigation_query(shell::Window& window, std::string_view url_text) override;
    [[nodiscard]] bool on_navigation(shell::Window& window, std::string_view url_text) override;
    // A script's request during a user action opens a secondary window,
    // numbered "popup-1", "popup-2"…; any other is decided as a navigation
    // of `window` (popups.h, navigation.h) and, allowed, loads there.
    [[nodiscard]] shell::Window* on_new_window(shell::Window& window, shell::NewWindowRequest const& request) override;
    // The size and place its opener asked for, within the secondary window's
    // limits and the work area (popups.h).
    [[nodiscard]] shell::PopupGeometry on_popup_ready(shell::Window& window, shell::PopupAsked const& asked) override;
    // Starts, restarts and ends the window's load time-out.
    void on_load_progress(shell::Window& window, shell::LoadProgress progress, std::string_view url_text) override;
    void on_load_finished(shell::Window& window, std::string_view url_text) override;
    // The error page for the addresses the window's policy wants it for; a
    // load the time-out stopped fails as timed out, any other stopped load
    // quietly.
    [[nodiscard]] shell::LoadFailedAnswer on_load_failed(shell::Window& window, std::string_view url_text, shell::LoadError const& error) override;
    // A secondary window's title bar names its page's origin before the
    // page's title (popups.h); the main window's stays the app's.
    void on_page_title(shell::Window& window, std::string_view title) override;
    // A secondary window closes; the main window stays.
    void on_page_close(shell::Window& window) override;
    // The window's crash guard decides (page_errors.h).
    [[nodiscard]] shell::WebProcessAnswer on_web_process_gone(shell::Window& window, std::string_view url_text, shell::WebProcessEnd end) override;
    // The window's replaced-page guard decides (page_errors.h); a window's
    // home is the app's address in the main window, about:blank elsewhere.
    [[nodiscard]] std::optional<std::string> on_refused_load_replaced_page(shell::Window& window, std::string_view page_url_text) override;
    // The key table (window_keys.h); zoom (kept in the preferences), full
    // screen and quit are carried out here.
    [[nodiscard]] shell::PageCommand on_window_input(shell::Window& window, shell::WindowInput const& input) override;

    // The app's origin asks once per kind (permissions.h); the questions of
    // a window wait in turn, one on its bar at a time. Device names follow
    // the stored camera and microphone answers, never asking. An answer is
    // stored and saved at once; a dismissed question stores nothing.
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

    // Saves the window geometry (failures dropped).
    void on_exit() override;

    [[nodiscard]] url::Url const& app_address() const { return m_address; }
    [[nodiscard]] Preferences const& preferences() const { return m_preferences; }
    [[nodiscard]] PermissionStore const& permissions() const { return m_permissions; }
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
    static constexpr std::chrono::milliseconds kFirstRetryDelay { 1000 };
    static constexpr std::chrono::milliseconds kLongestRetryDelay { 5 * 60 * 1000 };

private:
    Application(shell::App& app, StaticConfig const& config, std::vector<std::string> args, url::Url address, Clock now);

    struct Question {
        std::uint64_t request_id {};
        std::vector<PermissionKind> kinds;
        std::string page_uri;
    };
    // What the application keeps for each window, by label.
    // A window's top-level load waiting for its first answer.
    struct LoadWatch {
        std::string url_text;      // where the load is
        shell::TimerId timer {};   // gives up on it; 0 when nothing waits
        bool stopped { false };    // the time-out stopped it: its report is a time-out
    };
    struct WindowRecord {
        RendererCrashGuard crash_guard;
        ReplacedPageGuard replaced_page;
        LoadWatch load;
        std::deque<Question> questions;  // the front one is on the window's bar
        // What a secondary window's title bar is made of: its page's
        // address as last committed (or the core's error page shown under),
        // and that page's own title.
        std::string page_url;
        std::string page_title;
    };
    struct Transfer {
        std::filesystem::path reserved;  // the empty file the download replaces
        bool told { false };             // its failure was told already
    };
    struct ShownNotification {
        std::string window_label;              // a page's: its window
        std::uint64_t page_notification_id {};  // and the page's own id
        std::filesystem::path file;             // a download's: the file
    };
    // The retry of a failed load of the app's page in the main window.
    struct Retry {
        std::string url_text;  // the failed address; empty when none waits
        shell::TimerId timer {};
        bool loading { false };
        std::chrono::milliseconds next_delay { kFirstRetryDelay };
    };

    [[nodiscard]] bool is_main(shell::Window const& window) const;
    // What a window falls back to when its own page cannot be shown.
    [[nodiscard]] url::Url home(shell::Window const& window) const;
    [[nodiscard]] shell::NavigationDecision decide(shell::Window const& window, url::Url const& target) const;
    [[nodiscard]] bool wants_error_page(shell::Window const& window, url::Url const& target) const;
    void ask_next_question(shell::Window& window);
    // Sets a secondary window's title bar from what its record holds.
    void show_page_origin(shell::Window& window);
    // Shows a desktop notification (and keeps what its actions need);
    // false when the desktop's service refused it.
    [[nodiscard]] bool notify(shell::Notification notification, ShownNotification shown);
    void stop_watching(LoadWatch& load);
    // The time-out of the load of the window labelled `label` fired.
    void load_timed_out(std::string const& label, LoadWatch& load);
    void retry_after_failure(std::string_view url_text);
    void retry_now();
    void stop_retrying();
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
    PermissionStore m_permissions;
    unsigned m_popup_count { 0 };
    std::map<std::string, WindowRecord, std::less<>> m_windows;
    std::map<std::uint64_t, Transfer> m_downloads;
    std::map<std::uint32_t, ShownNotification> m_notifications;
    std::uint32_t m_last_notification { 0 };
    Retry m_retry;
};

// Application::create and run; a faulty app address stops the process with
// the fault's message and cause before any service starts.
[[nodiscard]] int run_first_instance(shell::Backend& backend, StaticConfig const& config, std::vector<std::string> args);

}  // namespace uvo::core
