#pragma once

// The thin interfaces between the core and a backend (GTK on Linux, Win32 and
// WebView2 on Windows). The core hears every event through Events and asks
// for everything through App, Window and the services; a backend implements
// those and Backend by translating to toolkit calls, and decides nothing.
// The unit tests implement them with a recording fake. Nothing here offers
// pages a way to call the desktop: there is no command channel at all.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

enum class WindowEventKind : std::uint8_t {
    CloseRequested,
    Resized,       // `size` holds the new inner size, physical pixels
    Moved,         // `position` holds the new outer position, physical pixels
    StateChanged,  // maximised, minimised or full screen changed; ask the window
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

// What the navigation policy decides for a top-level navigation.
enum class NavigationAction : std::uint8_t {
    Stay,        // the navigation goes on in the window
    OpenOutside, // cancelled; `url_text` goes to the system opener
    Refuse,      // cancelled; nothing else happens
};

struct NavigationDecision {
    NavigationAction action {};
    std::string url_text;  // the full serialised URL when action is OpenOutside
    friend bool operator==(NavigationDecision const&, NavigationDecision const&) = default;
};

// The policy a window's web view asks before each top-level navigation.
using NavigationPolicy = std::function<NavigationDecision(url::Url const&)>;
// What a request for a new window (target="_blank", window.open()) becomes:
// no window is ever created; Stay loads the target in this window instead.
using NewWindowPolicy = std::function<NavigationDecision(url::Url const&)>;
// Whether a failed top-level load of this address shows the web view's error
// page; otherwise the window keeps the page it had.
using ErrorPagePolicy = std::function<bool(url::Url const&)>;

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

struct WindowSpec {
    std::string label;
    url::Url url;  // remote content
    std::string title;
    Size inner_size;      // logical pixels
    Size min_inner_size;  // logical pixels
    bool visible { true };
    std::string document_start_script;  // top-level frame only
    NavigationPolicy navigation_policy;
    NewWindowPolicy new_window_policy;
    ErrorPagePolicy error_page_policy;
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
    bool enabled { true };
    bool checked { false };
    std::optional<Shortcut> accelerator;  // shown beside the label, never bound
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    // Whether releasing that button over the icon opens the menu. A service
    // that cannot do what these ask refuses to create the icon.
    bool menu_on_left_click { true };
    bool menu_on_right_click { true };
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
// executable's with the system. Where the platform hands links to the running
// process itself (macOS), the backend reports them to Events::on_link; links
// on a command line, the process's own or a forwarded one, are the core's.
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
};

// The application handle, through which the core reaches windows and services.
class App {
public:
    virtual ~App() = default;

    // The window with this label, or null. Never keep the pointer.
    [[nodiscard]] virtual Window* window(std::string_view label) = 0;
    [[nodiscard]] virtual Result<> create_window(WindowSpec spec) = 0;
    [[nodiscard]] virtual std::vector<Monitor> monitors() = 0;

    // Ends the event loop: Backend::run_loop returns `status`. Safe to call
    // before the loop runs (it then returns at once).
    virtual void exit(int status) = 0;

    // The application's per-user configuration folder, named after the
    // identifier ($XDG_CONFIG_HOME/<identifier>, %APPDATA%\<identifier>).
    [[nodiscard]] virtual std::filesystem::path config_folder() const = 0;

    [[nodiscard]] virtual TrayService& tray() = 0;
    [[nodiscard]] virtual ShortcutService& shortcuts() = 0;
    [[nodiscard]] virtual LoginItemService& login_item() = 0;
    [[nodiscard]] virtual UrlSchemeService& url_schemes() = 0;
    [[nodiscard]] virtual SystemOpener& opener() = 0;
};

// A launch forwarded by a second instance: its command line, executable path
// first, its working directory, and the desktop's activation token, if any.
struct ForwardedLaunch {
    std::string working_directory;
    std::vector<std::string> args;
    ActivationToken activation;
};

// Every event the application hears, in one interface: the core implements
// it, a backend translates toolkit events into these calls, on the main
// thread, one at a time, and decides nothing itself.
class Events {
public:
    virtual ~Events() = default;

    // The event loop runs: the set-up step (once).
    virtual void on_ready() = 0;
    // A window exists, realised but not yet shown and not yet loading.
    virtual void on_window_created(Window& window) = 0;
    // Every event of every window; the answer matters for CloseRequested only.
    [[nodiscard]] virtual CloseResponse on_window_event(Window& window, WindowEvent const& event) = 0;
    // A second launch handed its command line over.
    virtual void on_forwarded_launch(ForwardedLaunch const& launch) = 0;
    // A link the platform delivered to the running process (not a command line).
    virtual void on_link(std::string_view url_text) = 0;
    // A tray menu entry was activated.
    virtual void on_menu_item(std::string_view entry_id) = 0;
    // The tray menu is about to open, where the tray service can tell (the
    // Win32 popup menu; not a StatusNotifierItem's exported menu). Nothing
    // by default, for listeners that have no use for it.
    virtual void on_tray_menu_opening() { }
    // A registered global shortcut was pressed or released.
    virtual void on_shortcut(Shortcut shortcut, ShortcutState state) = 0;
    // The session ends or the user interrupts the process (on Linux SIGTERM,
    // SIGHUP, SIGINT): a quit, as from the tray.
    virtual void on_quit_request() = 0;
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
