#pragma once

// The values that pass between the core and a backend: geometry, the page's
// navigations, loads, permissions, downloads, notifications and input, the
// shortcut and the tray menu, forwarded launches and new-window requests.
// Plain data, with no behaviour beyond comparison.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A monitor's rectangle in virtual-desktop physical pixels. "Physical
// pixels", here and for a window's geometry, are the desktop's own
// coordinates of windows and monitors, from its top left: device pixels on
// X11 and Windows; points from the main screen's top left on a desktop whose
// windows are placed in points (macOS). The core only needs one space for
// both.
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

// What the core asks of a window's web engine: the choices of the product
// among the engine's behaviours, each applied by a backend whose engine can.
struct EnginePolicy {
    // A connection to a link's host as the link is pressed, before the
    // navigation is decided (and the pages' preconnect hints).
    bool link_preconnect { false };
    // A hidden page's timers held further apart the longer it stays hidden.
    bool growing_hidden_timer_hold { false };
    // The engine's memory cache of decoded resources dropped when the
    // window is hidden (refilled from the disk cache when it shows again).
    bool drop_memory_cache_when_hidden { false };
    // The engine's developer tools (the inspector, its keys and menu item).
    bool dev_tools { false };
    friend bool operator==(EnginePolicy, EnginePolicy) = default;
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
    EnginePolicy engine;  // the core's (engine_policy.h)
};

// A page permission: what a page may use of the computer beyond the page.
enum class PermissionKind : std::uint8_t {
    Notifications,
    Camera,
    Microphone,
    Location,
    ClipboardRead,
    Unknown,  // any other the engine asks for (pointer lock, MIDI, storage access…)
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

// The question bar above a window's page, as the core asks it: the text,
// the two buttons' labels, and its keys. The keyboard focus starts on the
// button of `focused`; Return answers with the button that has the focus,
// Tab moves it to the other; Escape answers `on_escape` (the bar's close
// button, where it has one, dismisses).
struct PermissionQuestion {
    std::string text;
    std::string allow_label;
    std::string refuse_label;
    PermissionAnswer focused { PermissionAnswer::Refuse };
    PermissionAnswer on_escape { PermissionAnswer::Dismissed };
    friend bool operator==(PermissionQuestion const&, PermissionQuestion const&) = default;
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
    // Cancelled, whoever cancelled it (Window::stop_load, the user, a newer
    // load in its place): every cancel is reported, and the core says which
    // was its own stop.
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
    Answered,    // the first answer came: the engine shows the response, now the page's
    Ended,       // the load is over, whichever way, before or after its answer
};

struct WebProcessAnswer {
    bool reload { false };                       // load the page again at once
    std::optional<std::string> error_page_html;  // otherwise: show this, under `page_url_text`
    // The address the error page shows under: the page's, or the window's
    // own first address when the engine named none.
    std::string page_url_text;
};

// The page that a refused top-level load replaced with the engine's own
// empty document.
struct ReplacedPage {
    std::string_view url_text;  // the page's address; empty when the window had no page yet
    bool kept { false };        // the engine keeps the page as it was, to go back to (its back-forward cache)
};

enum class ReplacedPageAction : std::uint8_t {
    BackToKeptPage,  // the engine brings the very page back, as it kept it
    Load,            // the backend loads `url_text` in the window
    Nothing,         // the window stays as the engine left it
};

struct ReplacedPageAnswer {
    ReplacedPageAction action { ReplacedPageAction::Nothing };
    std::string url_text;  // for Load
    friend bool operator==(ReplacedPageAnswer const&, ReplacedPageAnswer const&) = default;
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
    // A set of Modifier bits; a command key that is not Control (macOS's
    // Command) is reported as Primary.
    std::uint8_t modifiers {};
    InputTurn turn { InputTurn::AfterPage };
    // A key the system repeats because it is held down (not its first press).
    bool repeat { false };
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

// What the user did in a window's find bar (PageCommand::Find opens it).
enum class FindBarInput : std::uint8_t {
    Opened,         // the bar opened (again), with the text it kept
    TextChanged,    // the text was typed or changed
    Return,         // Return in the bar; see the modifiers for Shift+Return
    NextMatch,      // the toolkit's own key for the next match
    PreviousMatch,  // the toolkit's own key for the previous match
    Escape,
    Closed,         // the bar went (its close button, or at the core's word)
};

struct FindBarEvent {
    FindBarInput input {};
    std::uint8_t modifiers {};   // a set of Modifier bits, for Return
    std::string_view text;       // the bar's text
    std::string_view searching;  // the text of the engine's search under way; empty when none
};

// What the engine and the bar do for it.
enum class FindAction : std::uint8_t {
    Nothing,
    Search,    // a new search for `text`, every match highlighted, the first selected
    Next,      // the next match of the search under way
    Previous,  // the previous match of the search under way
    Finish,    // the search ends, its highlights gone
    CloseBar,  // the bar goes; a Closed follows
};

struct FindStep {
    FindAction action { FindAction::Nothing };
    // Initialised here, as every member is, so that a step that names its
    // action alone ({ FindAction::Next }) leaves nothing unsaid.
    std::string text {};  // for Search, with the options below
    bool case_sensitive { false };
    bool wrap_around { false };
    bool backwards { false };
    friend bool operator==(FindStep const&, FindStep const&) = default;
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

enum class ShortcutState : std::uint8_t {
    Pressed,
    Released,
};

// A one-shot timer of the main loop; 0 is never a timer.
using TimerId = std::uint64_t;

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
    Unknown,    // the engine does not say which (WebView2)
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

}  // namespace uvo::shell
