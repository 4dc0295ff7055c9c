#pragma once

// Every event the application hears, in one interface, and the order in
// which a backend sends them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

namespace uvo::shell {

// Every event the application hears, in one interface: the core implements
// it, a backend translates toolkit events into these calls, on the main
// thread, one at a time, and carries out what the answer names. A backend
// keeps no state of the product: no store, counter, queue or address.
//
// The order of a run: on_ready once; then any of the others, each window's
// events between the create_window that made it and its
// on_window_destroyed; on_exit last. Events of a window never come after
// its on_window_destroyed.
//
// A window's load, in order (every top-level load of every window):
//  1. on_navigation_query, as often as the backend needs, to tell at which
//     stage of the load the engine lets the navigation be decided;
//  2. on_navigation, exactly once per navigation, at that stage: the core
//     carries its decision out (the system opener) and says whether the
//     load goes on in the window;
//  3. on_load_progress as the load goes: Started once the request goes out,
//     Redirected at each redirect the load follows, Answered at its first
//     answer, Ended when it is over, whichever way (just before or just
//     after the report of 4.); the core may stop a load that has not been
//     answered (Window::stop_load);
//  4. then either on_load_finished (the page is there), or on_load_failed
//     for a load that went on and failed (a refused one fails quietly and
//     reports nothing; a cancelled one, whoever cancelled it, is reported as
//     Stopped), or
//     on_web_process_gone at any time;
//  5. a refused load after which the engine shows a document of its own in
//     place of the page (WebKit, on a redirect to data: or about:) is then
//     reported once, by on_refused_load_replaced_page, with whether the
//     engine kept the page to go back to.
// A new-window request (on_new_window) comes instead of a navigation. A
// secondary window it made then hears on_popup_ready once, when its page is
// ready and before it first shows; then its own loads, as above.
class Events {
public:
    virtual ~Events() = default;

    // The event loop runs: the set-up step (once).
    virtual void on_ready() = 0;
    // Every event of every window; the answer matters for CloseRequested only.
    [[nodiscard]] virtual CloseResponse on_window_event(Window& window, WindowEvent const& event) = 0;
    // The window is gone for good (its page closed it, or its close went
    // through): the last event of the window, which still answers label()
    // and settle_permission, and refuses everything else. The main window is never destroyed
    // before the process ends.
    virtual void on_window_destroyed(Window& window) = 0;
    // A second launch handed its command line over.
    virtual void on_forwarded_launch(ForwardedLaunch const& launch) = 0;
    // A link the platform delivered to the running process (not a command
    // line). No backend delivers such links today; it waits for one that does.
    virtual void on_link(std::string_view url_text) = 0;
    // A tray menu entry was activated.
    virtual void on_menu_item(std::string_view entry_id) = 0;
    // The tray menu is about to open, where the tray service can tell (the
    // Win32 popup menu; not a StatusNotifierItem's exported menu). Nothing
    // by default, for listeners that have no use for it.
    virtual void on_tray_menu_opening() { }
    // A registered global shortcut was pressed or released.
    virtual void on_shortcut(Shortcut shortcut, ShortcutState state) = 0;
    // The session ends, the user interrupts the process (on Linux SIGTERM,
    // SIGHUP, SIGINT) or presses Ctrl+Q: a quit, as from the tray.
    virtual void on_quit_request() = 0;

    // -- A window's page ----------------------------------------------------
    // What the core would decide for a top-level navigation of `window` to
    // `url_text`, and whether a failed load there shows the window's error
    // page. Pure: asked as often as needed, carried out by nothing.
    [[nodiscard]] virtual NavigationVerdict on_navigation_query(Window& window, std::string_view url_text) = 0;
    // A top-level navigation, decided once: the core carries the decision
    // out and returns true when the load may go on in the window; false
    // cancels it (the window keeps its page).
    [[nodiscard]] virtual bool on_navigation(Window& window, std::string_view url_text) = 0;
    // A request for a new window. The core either makes the window (through
    // App::create_window, with `window` as its opener) and returns it, for
    // the backend to hand to the engine, or returns null: the request then
    // makes no window, and the core has done whatever it decided instead
    // (loaded the address in `window`, handed it to the system opener, or
    // nothing: always, for a request no user action made).
    [[nodiscard]] virtual Window* on_new_window(Window& window, NewWindowRequest const& request) = 0;
    // A secondary window that on_new_window made has its page ready and is
    // about to show: `asked` is what its opener asked for and the room on
    // the monitor it opens on. The backend gives the window the answer's
    // inner size and, when there is one, moves its frame to the answer's
    // place, then shows it. Once per secondary window, before its first show.
    [[nodiscard]] virtual PopupGeometry on_popup_ready(Window& window, PopupAsked const& asked) = 0;
    // A top-level load of the window came one step further (the order of
    // events above); `url_text` is where the load is (a redirect's target
    // for Redirected, the address the engine committed, now the page's, for
    // Answered where the backend tells it; empty for Ended). Nothing is answered: the core keeps the time the load
    // has had without an answer, and stops it (Window::stop_load) once that
    // is too long.
    virtual void on_load_progress(Window& window, LoadProgress progress, std::string_view url_text) = 0;
    // The top-level page finished loading (the engine's "finished" after a
    // commit, the error page of the core's excluded).
    virtual void on_load_finished(Window& window, std::string_view url_text) = 0;
    // A top-level load that the core let go on failed. The answer is the
    // page to show in its place, under `url_text`.
    [[nodiscard]] virtual LoadFailedAnswer on_load_failed(Window& window, std::string_view url_text, LoadError const& error) = 0;
    // The process that renders the window's page died (not by the backend's
    // own doing). `url_text` is the page it showed, as the engine names it
    // (empty when it names none).
    [[nodiscard]] virtual WebProcessAnswer on_web_process_gone(Window& window, std::string_view url_text, WebProcessEnd end) = 0;
    // The process that renders the window's page stopped answering
    // (`responsive` false: as often as the engine says so while it hangs),
    // or answers again (true). The core may ask the user, and end the hung
    // page (Window::end_hung_page).
    virtual void on_page_responsiveness(Window& window, bool responsive) = 0;
    // A refused top-level load left the engine's own empty document in the
    // window, in place of the page shown when the load started. The answer
    // says what the backend does: bring the kept page back, load an
    // address, or nothing.
    [[nodiscard]] virtual ReplacedPageAnswer on_refused_load_replaced_page(Window& window, ReplacedPage const& page) = 0;
    // The page's own title changed (document.title, a new page's <title>);
    // the window's title is the core's (Window::set_title).
    virtual void on_page_title(Window& window, std::string_view title) = 0;
    // The page asked for its window to close (window.close() in a window a
    // script opened, which engines let through). The core closes it or not
    // (Window::close).
    virtual void on_page_close(Window& window) = 0;
    // A key, button or wheel turn in the window, at its turn: before the
    // page (every input the backend can take before it) and after the page
    // left it alone. The backend carries out the command the core returns;
    // PassOn lets the input go on.
    [[nodiscard]] virtual PageCommand on_window_input(Window& window, WindowInput const& input) = 0;
    // The user acted in the window's find bar; the backend carries the step
    // out with its engine's search.
    [[nodiscard]] virtual FindStep on_find_bar(Window& window, FindBarEvent const& event) = 0;

    // -- Permissions ---------------------------------------------------------
    // A page asks for a permission. Grant and Deny are answers at once;
    // Pending means the core asks the user (Window::ask_permission) and
    // settles the request later (Window::settle_permission): every one,
    // those still pending when the window goes or the application quits
    // included. A kind none of the core's is reported as
    // PermissionKind::Unknown, for the core to answer.
    [[nodiscard]] virtual PermissionReply on_permission_request(Window& window, PermissionRequest const& request) = 0;
    // The user answered the question on the window's bar.
    virtual void on_permission_answer(Window& window, PermissionAnswer answer) = 0;
    // The stored answers to notification requests, origin by origin (true
    // for granted), for an engine that wants them before its pages run
    // (WebKit, as it starts a web process).
    [[nodiscard]] virtual std::vector<std::pair<std::string, bool>> on_notification_permissions() = 0;
    // navigator.permissions.query for the permission named `name` (the
    // Permissions API's name) by `origin`; none for a name that is not one
    // of the core's, which the engine answers itself.
    [[nodiscard]] virtual std::optional<PermissionState> on_permission_query(Window& window, std::string_view name, std::string_view origin) = 0;

    // -- Downloads -----------------------------------------------------------
    // In order: on_download_started (false cancels it before a byte is
    // written, and nothing else follows), on_download_destination once the
    // engine knows the suggested name (none cancels it), on_download_ended
    // once. Each id is the backend's, unique among the downloads under way.
    [[nodiscard]] virtual bool on_download_started(DownloadStart const& download) = 0;
    // The file the engine writes, in a private folder the core made for
    // the download; nothing is there yet, and the engine replaces nothing.
    // The core gives the finished file its name at on_download_ended.
    [[nodiscard]] virtual std::optional<std::filesystem::path> on_download_destination(std::uint64_t id, std::string_view suggested_name, DownloadPlaces const& places) = 0;
    virtual void on_download_ended(std::uint64_t id, DownloadEnd end) = 0;

    // -- Notifications -------------------------------------------------------
    // A page shows a notification; the core shows a desktop one for it.
    virtual void on_page_notification(Window& window, PageNotification const& notification) = 0;
    // The page closed its notification (or the backend let go of it).
    virtual void on_page_notification_closed(Window& window, std::uint64_t notification_id) = 0;
    // The user activated an action of a desktop notification (`key`
    // "default" for the notification itself).
    virtual void on_notification_action(std::uint32_t id, std::string_view key) = 0;
    // A desktop notification is gone (dismissed, expired, withdrawn, or
    // refused by the desktop's service after notify succeeded). A page's
    // goes back to its window (Window::close_page_notification).
    virtual void on_notification_closed(std::uint32_t id) = 0;

    // -- The system ----------------------------------------------------------
    // The system says whether the network is reachable, when that changes.
    virtual void on_network_changed(bool available) = 0;
    // A timer of App::start_timer fired.
    virtual void on_timer(TimerId timer) = 0;

    // The loop has ended after an exit request; windows still exist.
    virtual void on_exit() = 0;
};

}  // namespace uvo::shell
