#pragma once

// The thin interfaces between the core and a backend (GTK on Linux, Win32 and
// WebView2 on Windows). The core hears every event through Events and asks
// for everything through App, Window and the services; a backend implements
// those and Backend by translating to toolkit calls, and decides nothing.
// The unit tests implement them with a recording fake. Nothing here offers
// pages a way to call the desktop: there is no command channel at all.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <uvo/base/error.h>
#include <uvo/url/url.h>

namespace uvo::shell {

struct Size {
    std::uint32_t width {};
    std::uint32_t height {};
    friend bool operator==(Size, Size) = default;
};

struct Position {
    std::int32_t x {};
    std::int32_t y {};
    friend bool operator==(Position, Position) = default;
};

// A monitor's rectangle in virtual-desktop physical pixels.
struct Monitor {
    Position position;
    Size size;
};

// A monitor's work area (the screen without its panels), in logical pixels
// of the screen.
struct WorkArea {
    Position origin;
    Size size;
};

enum class WindowEventKind : std::uint8_t {
    CloseRequested,
    Resized,  // `size` holds the new inner size, physical pixels
    Moved,    // `position` holds the new outer position, physical pixels
};

struct WindowEvent {
    WindowEventKind kind {};
    Size size {};
    Position position {};
};

// What the window-event handler decides for a close request.
enum class CloseResponse : std::uint8_t {
    Proceed,
    Prevent,
};

// What the core decides for a top-level navigation.
enum class NavigationAction : std::uint8_t {
    Stay,        // the navigation goes on in the window
    OpenOutside, // cancelled; the address goes to the system opener
    Refuse,      // cancelled; nothing else happens
};

struct NavigationDecision {
    NavigationAction action {};
    std::string url_text;  // the full serialised URL when action is OpenOutside
    friend bool operator==(NavigationDecision const&, NavigationDecision const&) = default;
};

// What the core says of an address before a navigation to it is decided:
// what the decision would be, and whether a failed load of it shows the
// window's own error page (otherwise the window keeps the page it had).
struct NavigationVerdict {
    NavigationAction action {};
    bool error_page { false };
    friend bool operator==(NavigationVerdict, NavigationVerdict) = default;
};

// What the desktop gave a launch so that the window it brings forward may
// take the focus: an X11 startup id ("…_TIME<timestamp>") or a Wayland
// activation token. Empty when there is none, and always on Windows, where
// the second launch grants the foreground right to the first instance
// itself (AllowSetForegroundWindow) before it forwards.
struct ActivationToken {
    std::string text;
    [[nodiscard]] bool empty() const { return text.empty(); }
    friend bool operator==(ActivationToken const&, ActivationToken const&) = default;
};

// How a window is made. Its navigations, new-window requests, failures and
// keys are the core's to decide, through Events, for every window alike.
struct WindowSpec {
    std::string label;
    url::Url url;  // remote content, loaded when the core navigates there
    std::string title;
    // The inner size it first shows at and the least the user can make it,
    // logical pixels: the core fits both to the window's work area and sets
    // them through Window::set_initial_size.
    Size inner_size;
    Size min_inner_size;
    bool visible { true };
    std::string document_start_script;  // top-level frame only
    // The window whose page opened this one (window.open): the new view is
    // related to that page's (window.opener works) and its engine loads the
    // first page itself, then shows the window when the page is ready.
    // Empty for a window of the core's own.
    std::string opener;
};

// A page permission: what a page may use of the computer beyond the page.
enum class PermissionKind : std::uint8_t {
    Notifications,
    Camera,
    Microphone,
    Location,
    ClipboardRead,
};

// A permission request of a page, as the engine reports it. `id` is the
// backend's name for the request, given back when the core settles it.
struct PermissionRequest {
    std::uint64_t id {};
    std::vector<PermissionKind> kinds;
    std::string page_uri;  // the address of the page that asked (the window's page where the engine does not say)
    // The page asks for the names of the camera and microphone devices
    // (enumerateDevices), not for a device: it is never a question.
    bool device_labels { false };
};

enum class PermissionReply : std::uint8_t {
    Grant,
    Deny,
    Pending,  // the core settles it later through Window::settle_permission
};

enum class PermissionState : std::uint8_t {
    Granted,
    Denied,
    Prompt,
};

// The user's answer to the question on screen.
enum class PermissionAnswer : std::uint8_t {
    Allow,
    Refuse,
    Dismissed,  // closed without an answer
};

// A download a page started. `id` is the backend's name for it, the same in
// every later download event.
struct DownloadStart {
    std::uint64_t id {};
    std::string uri;       // the download's own address
    std::string page_uri;  // the page that started it; empty when none
};

// Where downloads may go, as the desktop names them.
struct DownloadPlaces {
    std::optional<std::filesystem::path> user_download_folder;  // XDG_DOWNLOAD_DIR, the Downloads known folder
    std::filesystem::path home;
};

enum class DownloadEnd : std::uint8_t {
    Finished,
    Failed,
    Cancelled,  // by the user or by the backend at the core's word
};

// A desktop notification the core shows; `id` is the core's.
struct Notification {
    std::uint32_t id {};
    std::string summary;
    std::string body;
    std::vector<std::pair<std::string, std::string>> actions;  // key, label; "default" is a click on the notification
};

// A notification of a page (the Notification API). `id` is the backend's.
struct PageNotification {
    std::uint64_t id {};
    std::string title;
    std::string body;
};

// Why a top-level load failed, in the engine's terms translated.
enum class LoadErrorClass : std::uint8_t {
    Offline,       // no network at all
    HostNotFound,  // the name did not resolve (DNS)
    Refused,       // nothing listens, or the host reset the connection
    TimedOut,
    Tls,           // the secure connection failed; see `tls_problems`
    HttpStatus,    // the server answered with an error status; see `http_status`
    Other,
    // The load that Window::stop_load stopped, as the engine reports the
    // stop: the core says why it stopped it.
    Stopped,
};

// The certificate checks that failed, as a set of bits.
enum TlsProblem : std::uint16_t {
    kTlsUnknownIssuer = 1 << 0,
    kTlsBadIdentity = 1 << 1,
    kTlsNotActivated = 1 << 2,
    kTlsExpired = 1 << 3,
    kTlsRevoked = 1 << 4,
    kTlsInsecure = 1 << 5,
    kTlsGenericError = 1 << 6,
};

struct LoadError {
    LoadErrorClass kind { LoadErrorClass::Other };
    std::uint16_t tls_problems { 0 };  // TlsProblem bits, for Tls
    std::string detail;                // the engine's own message, shown small
    std::uint16_t http_status { 0 };   // for HttpStatus
};

// What the core answers a failed load: the page to show in its place, under
// the failed address, or nothing (the window keeps what the engine shows).
struct LoadFailedAnswer {
    std::optional<std::string> error_page_html;
};

enum class WebProcessEnd : std::uint8_t {
    Crashed,
    OutOfMemory,
};

// How far a window's top-level load has come before its first answer.
enum class LoadProgress : std::uint8_t {
    Started,     // the request went out (not for the core's own pages)
    Redirected,  // the server sent it on to another address
    Answered,    // the first answer came: the engine shows the response
    Ended,       // the load is over, whichever way, before or after its answer
};

struct WebProcessAnswer {
    bool reload { false };                       // load the page again at once
    std::optional<std::string> error_page_html;  // otherwise: show this, under the page's address
};

// The keys, buttons and wheel turns of a window that the core's key table
// may give a meaning; the backend reports the rest as Other.
enum class WindowKey : std::uint8_t {
    F5,
    F11,
    Escape,
    R,
    F,
    P,
    Plus,   // "+", "=" and the keypad's plus
    Minus,  // "-" and the keypad's minus
    Zero,   // "0" and the keypad's 0
    Left,
    Right,
    Q,
    W,
    Other,
};

enum class PointerButton : std::uint8_t {
    Back,     // button 8
    Forward,  // button 9
    Other,
};

enum class WheelDirection : std::uint8_t {
    Up,
    Down,
    Other,  // sideways, smooth deltas of zero
};

// When the input reaches the core: before the page sees it, or after the
// page left it alone (no preventDefault on keydown).
enum class InputTurn : std::uint8_t {
    BeforePage,
    AfterPage,
};

struct WindowInput {
    enum class Kind : std::uint8_t { Key, Button, Wheel } kind { Kind::Key };
    WindowKey key { WindowKey::Other };
    PointerButton button { PointerButton::Other };
    WheelDirection wheel { WheelDirection::Other };
    std::uint8_t modifiers {};  // a set of Modifier bits
    InputTurn turn { InputTurn::AfterPage };
};

// What the backend carries out for an input the core took, with its engine's
// calls. Commands the core can carry out itself (zoom, full screen, quit) it
// has already done when it answers Done.
enum class PageCommand : std::uint8_t {
    PassOn,  // not the core's: the input goes on to the page or the toolkit
    Done,    // taken and carried out by the core
    Reload,
    ReloadBypassCache,
    Find,
    Print,
    Back,
    Forward,
    Close,  // as the close button: a CloseRequested follows
};

class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual std::string const& label() const = 0;

    [[nodiscard]] virtual Result<> unminimize() = 0;
    [[nodiscard]] virtual Result<> show() = 0;
    // Gives the keyboard focus and brings the window to the front, with the
    // launch's activation token when a forwarded launch brings it forward.
    [[nodiscard]] virtual Result<> set_focus(ActivationToken const& activation) = 0;
    [[nodiscard]] virtual Result<> hide() = 0;
    [[nodiscard]] virtual Result<bool> is_visible() = 0;
    [[nodiscard]] virtual Result<bool> is_focused() = 0;

    // Runs a script in the page currently shown; the result is not awaited.
    [[nodiscard]] virtual Result<> eval(std::string_view script) = 0;
    [[nodiscard]] virtual Result<> navigate(url::Url const& url) = 0;
    // Stops the top-level load under way. The engine's report of the
    // stopped load reaches Events::on_load_failed as LoadErrorClass::Stopped;
    // nothing follows when no load was under way.
    virtual void stop_load() = 0;

    // Geometry, physical pixels.
    [[nodiscard]] virtual Result<Size> inner_size() = 0;
    [[nodiscard]] virtual Result<Position> outer_position() = 0;
    [[nodiscard]] virtual Result<bool> is_maximized() = 0;
    [[nodiscard]] virtual Result<bool> is_minimized() = 0;
    [[nodiscard]] virtual Result<bool> is_fullscreen() = 0;
    [[nodiscard]] virtual Result<bool> is_decorated() = 0;
    [[nodiscard]] virtual Result<> set_decorations(bool decorated) = 0;
    [[nodiscard]] virtual Result<> set_outer_position(Position position) = 0;
    [[nodiscard]] virtual Result<> set_inner_size(Size size) = 0;
    [[nodiscard]] virtual Result<> maximize() = 0;
    [[nodiscard]] virtual Result<> set_fullscreen(bool fullscreen) = 0;
    // The size of the work area (the monitor without its panels) the window
    // opens on, logical pixels; none when the toolkit cannot tell.
    [[nodiscard]] virtual std::optional<Size> work_area() = 0;
    // The inner size the window first shows at and the least the user can
    // make it, logical pixels, both in force from the first show. Set by the
    // core right after create_window, before the geometry's restore, whose
    // size then wins over the first.
    [[nodiscard]] virtual Result<> set_initial_size(Size inner, Size minimum) = 0;

    // The page's zoom level, 1 for 100 %.
    [[nodiscard]] virtual Result<double> zoom() = 0;
    [[nodiscard]] virtual Result<> set_zoom(double level) = 0;

    // The permission question bar above the page: shows `text` with the
    // answers "Autoriser" and "Refuser" (Return refuses); the user's answer
    // reaches Events::on_permission_answer. One question at a time: a new
    // one replaces the text. The bar stays until end_permission_question.
    [[nodiscard]] virtual Result<> ask_permission(std::string_view text) = 0;
    virtual void end_permission_question() = 0;
    // Answers a request that Events::on_permission_request left pending.
    virtual void settle_permission(std::uint64_t request_id, bool granted) = 0;
    // Tells the page that the user clicked its notification.
    virtual void page_notification_clicked(std::uint64_t notification_id) = 0;
    // The page's notification is over on the desktop (dismissed, expired,
    // closed after a click, or never shown at all): the page hears that it
    // closed, and the backend lets go of it. Nothing for one the page closed
    // already.
    virtual void close_page_notification(std::uint64_t notification_id) = 0;
};

// Key combinations: the global shortcut, and the accelerators shown in the
// tray menu.
enum class Modifier : std::uint8_t {
    Alt = 1,
    Control = 2,
    Shift = 4,
    Super = 8,
    Primary = 16,  // "CmdOrCtrl": Control on Windows and Linux, Command on macOS
};

enum class Key : std::uint8_t {
    Space,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Other,
};

struct Shortcut {
    std::uint8_t modifiers {};  // a set of Modifier bits
    Key key {};
    friend bool operator==(Shortcut, Shortcut) = default;
};

[[nodiscard]] constexpr std::uint8_t modifiers(std::initializer_list<Modifier> set)
{
    std::uint8_t bits = 0;
    for (Modifier m : set)
        bits |= static_cast<std::uint8_t>(m);
    return bits;
}

// Tray icon and menu.
enum class MenuEntryKind : std::uint8_t {
    Item,
    CheckItem,
    Separator,
};

struct MenuEntry {
    MenuEntryKind kind {};
    std::string id;
    std::string label;
    bool checked { false };
    std::optional<Shortcut> accelerator;  // shown beside the label, never bound
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    // A click of either button on the icon opens the menu.
    std::vector<MenuEntry> menu;
};

class TrayService {
public:
    virtual ~TrayService() = default;
    // Creates the icon (with the default window icon as its image) and its
    // menu; the service keeps both alive until the process ends. Each
    // activated entry reaches Events::on_menu_item with its id.
    [[nodiscard]] virtual Result<> create(TraySpec const& spec) = 0;
    // Sets the mark of a check item of the menu without firing the handler.
    [[nodiscard]] virtual Result<> set_checked(std::string_view entry_id, bool checked) = 0;
};

enum class ShortcutState : std::uint8_t {
    Pressed,
    Released,
};

// The outcome of a registration; the error says why the combination could
// not be claimed.
using ShortcutRegistered = std::function<void(Result<>)>;

class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    // Claims the combination system-wide and calls `done` once with the
    // outcome, on the main thread: at once, or later when the desktop first
    // asks the user (the loop keeps running meanwhile). Presses and releases
    // then reach Events::on_shortcut.
    virtual void register_shortcut(Shortcut shortcut, ShortcutRegistered done) = 0;
};

// Launch at login.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    [[nodiscard]] virtual Result<bool> is_registered() = 0;
    [[nodiscard]] virtual Result<> register_item() = 0;
    [[nodiscard]] virtual Result<> unregister_item() = 0;
};

// The URL-scheme service registers the schemes it was started with as this
// executable's with the system. Links reach the running process on a
// command line, its own or a forwarded one, and those are the core's;
// Events::on_link waits for a backend whose platform hands links to the
// running process itself (macOS), and no backend of today calls it.
class UrlSchemeService {
public:
    virtual ~UrlSchemeService() = default;
    [[nodiscard]] virtual Result<> register_schemes() = 0;
};

class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    // Opens the URL with the system's handler for its scheme.
    [[nodiscard]] virtual Result<> open_url(std::string const& url_text) = 0;
    // Opens a file with its default application.
    [[nodiscard]] virtual Result<> open_file(std::filesystem::path const& file) = 0;
    // Shows the file selected in its folder (the file manager), else the folder.
    [[nodiscard]] virtual Result<> show_in_folder(std::filesystem::path const& file) = 0;
};

// Desktop notifications. Each action the user takes on one reaches
// Events::on_notification_action with its id and key, its end
// Events::on_notification_closed. A desktop without the service refuses.
class NotificationService {
public:
    virtual ~NotificationService() = default;
    [[nodiscard]] virtual Result<> notify(Notification const& notification) = 0;
    // Withdraws a notification shown earlier; nothing for one already gone.
    virtual void withdraw(std::uint32_t id) = 0;
};

// A one-shot timer of the main loop; 0 is never a timer.
using TimerId = std::uint64_t;

// The application handle, through which the core reaches windows and services.
class App {
public:
    virtual ~App() = default;

    // The window with this label, or null. Never keep the pointer.
    [[nodiscard]] virtual Window* window(std::string_view label) = 0;
    // Makes the window and its web view, realised but hidden and loading
    // nothing; the core then sets its initial and minimum size
    // (Window::set_initial_size), restores its geometry, shows it and loads its
    // address (a window with an opener loads and shows by itself). A label
    // already in use is an error. The window lives until the process ends
    // or it is closed for good (Events::on_window_destroyed).
    [[nodiscard]] virtual Result<Window*> create_window(WindowSpec spec) = 0;
    [[nodiscard]] virtual std::vector<Monitor> monitors() = 0;

    // Ends the event loop: Backend::run_loop returns `status`. Safe to call
    // before the loop runs (it then returns at once).
    virtual void exit(int status) = 0;

    // The application's per-user configuration folder, named after the
    // identifier ($XDG_CONFIG_HOME/<identifier>, %APPDATA%\<identifier>).
    [[nodiscard]] virtual std::filesystem::path config_folder() const = 0;
    // The application's per-user data folder, named after the identifier
    // ($XDG_DATA_HOME/<identifier>, %LOCALAPPDATA%\<identifier>).
    [[nodiscard]] virtual std::filesystem::path data_folder() const = 0;

    [[nodiscard]] virtual TrayService& tray() = 0;
    [[nodiscard]] virtual ShortcutService& shortcuts() = 0;
    [[nodiscard]] virtual LoginItemService& login_item() = 0;
    [[nodiscard]] virtual UrlSchemeService& url_schemes() = 0;
    [[nodiscard]] virtual SystemOpener& opener() = 0;
    [[nodiscard]] virtual NotificationService& notifications() = 0;

    // Calls Events::on_timer with the returned id once `delay` has passed,
    // unless cancelled before. Cancelling a timer that has fired does nothing.
    [[nodiscard]] virtual TimerId start_timer(std::chrono::milliseconds delay) = 0;
    virtual void cancel_timer(TimerId timer) = 0;
};

// A launch forwarded by a second instance: its command line, executable path
// first, its working directory, and the desktop's activation token, if any.
struct ForwardedLaunch {
    std::string working_directory;
    std::vector<std::string> args;
    ActivationToken activation;
};

// A page's request for a new window: window.open, a link with
// target="_blank" or clicked with Ctrl or Shift, the context menu's "Open
// Link in New Window".
enum class NewWindowSource : std::uint8_t {
    LinkClick,  // a link's own request for a new window (the context menu's too)
    Script,     // window.open and the like
};

struct NewWindowRequest {
    NewWindowSource source {};
    bool user_gesture { false };  // made during a click or a key press
    std::string url_text;         // empty for a blank window (window.open())
};

// What the opener of a secondary window asked for (window.open's features),
// in logical (CSS) pixels, and the room it has.
struct PopupAsked {
    Size inner;      // "width" and "height"; a side of 0 was not asked for
    Position place;  // "left" and "top" of its frame; 0, 0 when not asked for
    // The work area of the monitor holding `place`; none when the backend
    // cannot tell.
    std::optional<WorkArea> work_area;
};

// The core's answer: the inner size a secondary window shows at, and where
// its frame goes (none: the window manager places it), logical pixels.
struct PopupGeometry {
    Size inner;
    std::optional<Position> place;
    friend bool operator==(PopupGeometry const&, PopupGeometry const&) = default;
};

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
//     reports nothing; a stopped one is reported as Stopped), or
//     on_web_process_gone at any time;
//  5. a refused load after which the engine shows a document of its own in
//     place of the page, where it kept no copy of the page to go back to
//     (WebKit, on a redirect to data: or about: after a location.replace),
//     is then reported once, by on_refused_load_replaced_page; a page the
//     engine kept, the backend brings back itself, reporting nothing.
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
    // and refuses everything else. The main window is never destroyed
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
    // nothing).
    [[nodiscard]] virtual Window* on_new_window(Window& window, NewWindowRequest const& request) = 0;
    // A secondary window that on_new_window made has its page ready and is
    // about to show: `asked` is what its opener asked for and the room on
    // the monitor it opens on. The backend gives the window the answer's
    // inner size and, when there is one, moves its frame to the answer's
    // place, then shows it. Once per secondary window, before its first show.
    [[nodiscard]] virtual PopupGeometry on_popup_ready(Window& window, PopupAsked const& asked) = 0;
    // A top-level load of the window came one step further (the order of
    // events above); `url_text` is where the load is (a redirect's target
    // for Redirected; empty for Answered and Ended). Nothing is answered: the core keeps the time the load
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
    // own doing). `url_text` is the page it showed.
    [[nodiscard]] virtual WebProcessAnswer on_web_process_gone(Window& window, std::string_view url_text, WebProcessEnd end) = 0;
    // A refused top-level load left the engine's own empty document in the
    // window, in place of the page shown when the load started, of which the
    // engine kept no copy: `page_url_text` is that page's address. The answer
    // is the address the backend loads in the window, or none (the window
    // stays as the engine left it).
    [[nodiscard]] virtual std::optional<std::string> on_refused_load_replaced_page(Window& window, std::string_view page_url_text) = 0;
    // A key, button or wheel turn in the window, at its turn: before the
    // page (every input the backend can take before it) and after the page
    // left it alone. The backend carries out the command the core returns;
    // PassOn lets the input go on.
    [[nodiscard]] virtual PageCommand on_window_input(Window& window, WindowInput const& input) = 0;

    // -- Permissions ---------------------------------------------------------
    // A page asks for a permission. Grant and Deny are answers at once;
    // Pending means the core asks the user (Window::ask_permission) and
    // settles the request later (Window::settle_permission). Requests the
    // backend drops unanswered (its window goes) are denied by the backend.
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
    // The file the download replaces once it is complete; the core has made
    // it (empty), so the engine may overwrite it.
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

// What a backend offers the core on top of the application handle: the
// desktop services, started one by one in the order the core calls them, and
// the event loop. Every start_* is called once, before run_loop; an error
// stops the start.
class Backend {
public:
    virtual ~Backend() = default;

    [[nodiscard]] virtual App& app() = 0;
    // Where every toolkit event goes from now on; called first.
    virtual void attach(Events& events) = 0;

    // Forwarded launches reach Events::on_forwarded_launch from now on (the
    // claim itself happened earlier, in the launcher or the process entry).
    [[nodiscard]] virtual Result<> start_instance_guard() = 0;
    [[nodiscard]] virtual Result<> start_url_schemes(std::vector<std::string> const& schemes) = 0;
    [[nodiscard]] virtual Result<> start_opener() = 0;
    // The login item starts the executable with `args` added.
    [[nodiscard]] virtual Result<> start_login_item(std::vector<std::string> const& args) = 0;
    // No shortcut yet: the set-up step registers the only one.
    [[nodiscard]] virtual Result<> start_shortcuts() = 0;
    // No icon yet: the set-up step creates it.
    [[nodiscard]] virtual Result<> start_tray() = 0;

    // Runs the event loop on this thread: calls Events::on_ready once when the
    // loop is ready, and returns the status given to App::exit once the loop
    // has ended.
    [[nodiscard]] virtual int run_loop() = 0;
};

}  // namespace uvo::shell
