#pragma once

// The thin interfaces through which the core drives the desktop. A backend
// (GTK on Linux, Win32 on Windows) implements them by translating to toolkit
// calls; the unit tests implement them with a recording fake. Nothing here
// offers pages a way to call the desktop: there is no command channel at all.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/shell/config.h>
#include <uvo/shell/error.h>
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

struct WindowSpec {
    std::string label;
    url::Url url;  // remote content
    std::string title;
    Size inner_size;      // logical pixels
    Size min_inner_size;  // logical pixels
    bool visible { true };
    std::string document_start_script;  // top-level frame only
    NavigationPolicy navigation_policy;
};

class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual std::string const& label() const = 0;

    [[nodiscard]] virtual Result<> unminimize() = 0;
    [[nodiscard]] virtual Result<> show() = 0;
    [[nodiscard]] virtual Result<> set_focus() = 0;  // also brings the window to the front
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
    std::optional<std::string> accelerator;  // "Alt+Space", "CmdOrCtrl+Q"
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    bool menu_on_left_click { true };
    bool menu_on_right_click { true };
};

using MenuHandler = std::function<void(std::string_view entry_id)>;

class TrayService {
public:
    virtual ~TrayService() = default;
    // Creates the icon (with the default window icon as its image) and its
    // menu; the service keeps both alive until the process ends.
    [[nodiscard]] virtual Result<> create(TraySpec const& spec, MenuHandler handler) = 0;
    // Sets the mark of a check item of the menu without firing the handler.
    [[nodiscard]] virtual Result<> set_checked(std::string_view entry_id, bool checked) = 0;
};

// Global shortcut.
enum class Modifier : std::uint8_t {
    Alt = 1,
    Control = 2,
    Shift = 4,
    Super = 8,
};

enum class Key : std::uint8_t {
    Space,
    Other,
};

struct Shortcut {
    std::uint8_t modifiers {};  // a set of Modifier bits
    Key key {};
    friend bool operator==(Shortcut, Shortcut) = default;
};

enum class ShortcutState : std::uint8_t {
    Pressed,
    Released,
};

class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    // Claims the combination system-wide; the error says why it could not.
    [[nodiscard]] virtual Result<> register_shortcut(Shortcut shortcut) = 0;
};

// Launch at login.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    [[nodiscard]] virtual Result<bool> is_registered() = 0;
    [[nodiscard]] virtual Result<> register_item() = 0;
    [[nodiscard]] virtual Result<> unregister_item() = 0;
};

// The URL-scheme service: registration with the system, recognition of links
// on a command line, delivery to subscribers.
using LinkSubscriber = std::function<void(std::vector<url::Url> const& links)>;

class UrlSchemeService {
public:
    virtual ~UrlSchemeService() = default;
    [[nodiscard]] virtual Result<> register_schemes() = 0;
    virtual void subscribe(LinkSubscriber subscriber) = 0;
    // The links recognised on this process's own command line, if any.
    [[nodiscard]] virtual Result<std::vector<url::Url>> current_links() = 0;
    // A forwarded command line (executable path first).
    virtual void hand_over(std::vector<std::string> const& args) = 0;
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

    // Ends the event loop; the services get their exit notification and the
    // process ends with `status`.
    virtual void exit(int status) = 0;

    // This process's command line, executable path first. Arguments that are
    // not valid UTF-8 are passed as they are.
    [[nodiscard]] virtual std::vector<std::string> const& args() const = 0;
    [[nodiscard]] virtual StaticConfig const& config() const = 0;

    [[nodiscard]] virtual TrayService& tray() = 0;
    [[nodiscard]] virtual ShortcutService& shortcuts() = 0;
    [[nodiscard]] virtual LoginItemService& login_item() = 0;
    [[nodiscard]] virtual UrlSchemeService& url_schemes() = 0;
    [[nodiscard]] virtual SystemOpener& opener() = 0;
};

}  // namespace uvo::shell
