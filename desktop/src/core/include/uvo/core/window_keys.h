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
// | F11                                    | ToggleFullscreen   |
// | Escape, while the window is full screen| LeaveFullscreen    |
// Shift is allowed with plus, minus and 0 (keyboards where they need it);
// otherwise a chord matches only with exactly its modifiers. Ctrl is the
// platform's command key: Primary, which a backend reports for a command key
// that is not Control (Command on macOS), counts as Ctrl.
//
// A page may take a key for itself (preventDefault on keydown), except Back
// and Forward: WebKit scrolls on Alt+arrow and counts that as the page's
// handling, so those two are taken before the page sees them, like the
// mouse's history buttons, and F11, which no page may keep from the user.
// Escape leaves full screen only when the page left it alone, as the
// Fullscreen API's own Escape (which the engine handles before the page)
// leaves an element's.

#include <array>
#include <cstdint>

#include <uvo/shell/types.h>

namespace uvo::core {

using shell::PointerButton;
using shell::WheelDirection;
using shell::WindowKey;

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
    ToggleFullscreen,
    LeaveFullscreen,  // the table's answer to Escape; only in full screen
};

using KeyTurn = shell::InputTurn;

[[nodiscard]] KeyTurn key_turn(WindowCommand command);

// `modifiers` is a set of shell::Modifier bits.
[[nodiscard]] WindowCommand command_for_key(WindowKey key, std::uint8_t modifiers);
[[nodiscard]] WindowCommand command_for_button(PointerButton button, std::uint8_t modifiers);
[[nodiscard]] WindowCommand command_for_wheel(WheelDirection direction, std::uint8_t modifiers);

// The command of an input the backend reports at its turn: a key counts at
// its own turn only (key_turn), buttons and wheel turns at any.
[[nodiscard]] WindowCommand command_for(shell::WindowInput const& input);
// Whether a held key's repeats act again: the zoom steps do, one per
// repeat; every other command acts at the first press only, and its repeats
// are taken with nothing done, so that the engine does not act on them
// either (a held F5 reloads once).
[[nodiscard]] bool acts_on_repeat(WindowCommand command);
// What the backend carries out for a command of its engine's (reload, find,
// print, history, close); PassOn for the rest, which the core carries out.
[[nodiscard]] shell::PageCommand page_command(WindowCommand command);

// The zoom levels offered, as in browsers; 1 is 100 %.
inline constexpr std::array<double, 13> kZoomLevels { 0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0 };

// The level after a zoom command: the next level up or down from `current`
// (which need not be one of the levels), 1 for ZoomReset, `current` for any
// other command and at either end.
[[nodiscard]] double zoom_after(WindowCommand command, double current);

}  // namespace uvo::core
