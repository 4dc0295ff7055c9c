#pragma once

// The keys and buttons of a browser window, in the app's windows: reload,
// find, print, zoom, history, and the two that act on the application (quit,
// hide). The backend reports a key only when the page left it alone (no
// preventDefault on keydown), translated to WindowKey; the core says what it
// does; the backend carries page commands out with its engine's calls.
//
// | keys                                   | command            |
// |----------------------------------------|--------------------|
// | F5, Ctrl+R                             | Reload             |
// | Ctrl+Shift+R, Ctrl+F5, Shift+F5        | ReloadBypassCache  |
// | Ctrl+F                                 | Find               |
// | Ctrl+P                                 | Print              |
// | Ctrl+plus, Ctrl+=, Ctrl+wheel up       | ZoomIn             |
// | Ctrl+minus, Ctrl+wheel down            | ZoomOut            |
// | Ctrl+0                                 | ZoomReset          |
// | Alt+Left, mouse button 8               | Back               |
// | Alt+Right, mouse button 9              | Forward            |
// | Ctrl+Q                                 | Quit (the tray's "Quitter Uvo") |
// | Ctrl+W                                 | Close (the close button: the main window hides) |
// Shift is allowed with plus, minus and 0 (keyboards where they need it);
// otherwise a chord matches only with exactly its modifiers.
//
// A page may take a key for itself (preventDefault on keydown), except Back
// and Forward: WebKit scrolls on Alt+arrow and counts that as the page's
// handling, so those two are taken before the page sees them, like the
// mouse's history buttons.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <uvo/base/error.h>
#include <uvo/shell/shell.h>

namespace uvo::core {

enum class WindowKey : std::uint8_t {
    F5,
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

enum class WindowCommand : std::uint8_t {
    None,
    Reload,
    ReloadBypassCache,
    Find,
    Print,
    ZoomIn,
    ZoomOut,
    ZoomReset,
    Back,
    Forward,
    Quit,
    Close,
};

enum class KeyTurn : std::uint8_t {
    BeforePage,
    AfterPage,  // only when the page left the key alone
};

[[nodiscard]] KeyTurn key_turn(WindowCommand command);

// `modifiers` is a set of shell::Modifier bits.
[[nodiscard]] WindowCommand command_for_key(WindowKey key, std::uint8_t modifiers);
[[nodiscard]] WindowCommand command_for_button(PointerButton button, std::uint8_t modifiers);
[[nodiscard]] WindowCommand command_for_wheel(WheelDirection direction, std::uint8_t modifiers);

// The zoom levels offered, as in browsers; 1 is 100 %.
inline constexpr std::array<double, 13> kZoomLevels { 0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0 };

// The level after a zoom command: the next level up or down from `current`
// (which need not be one of the levels), 1 for ZoomReset, `current` for any
// other command and at either end.
[[nodiscard]] double zoom_after(WindowCommand command, double current);

// Quit: the tray's "Quitter Uvo" entry, through the same event. Returns true
// when it was Quit. (Close is the backend's close request, which the
// window-event handler answers like the close button's.)
bool run_application_command(shell::Events& events, WindowCommand command);

// What the windows keep between runs beside their geometry: the zoom level.
// A JSON object {"zoom": 1.25} in the per-user configuration folder.
struct Preferences {
    static constexpr std::string_view kFileName = ".preferences.json";
    double zoom { 1.0 };

    // Any failure (missing, unreadable, malformed, a zoom outside the
    // levels' range) gives the defaults, or the default for that member.
    [[nodiscard]] static Preferences load(std::filesystem::path const& file);
    [[nodiscard]] static Preferences parse(std::string_view text);
    [[nodiscard]] std::string serialize() const;
    // Creates the folder and writes the file atomically.
    [[nodiscard]] Result<> save(std::filesystem::path const& file) const;
};

}  // namespace uvo::core
