#pragma once

// The global shortcut Alt+Space: claimed once at set-up, it toggles the main
// window from anywhere.

#include <cstdint>
#include <string_view>
#include <vector>

#include <uvo/shell/app.h>
#include <uvo/shell/types.h>

namespace uvo::core {

inline constexpr shell::Shortcut kAltSpace { shell::modifiers({ shell::Modifier::Alt }), shell::Key::Space };

// Starts the line written to standard error when the shortcut is refused.
inline constexpr std::string_view kShortcutRefusedPrefix = "[uvo] raccourci ⌥ Espace indisponible : ";

// Registers Alt+Space; on refusal, whenever the service answers, writes the
// prefix, the cause and a line end to standard error. Never fails the set-up
// and never waits for the answer.
void claim_shortcut(shell::App& app);

// Holding the keys toggles once. A backend reports presses and releases as
// its system gives them; some give every repeat of a held combination as a
// press of its own (X11 without detectable auto-repeat, the portal's
// shortcuts on some desktops). A press that comes while the same
// combination is down, with no release between, is that press held: it is
// no press. A system that reports no releases at all reports each keystroke
// as a press followed by its release.
class ShortcutPresses {
public:
    // True when the event is a new press of `shortcut`; records presses and
    // releases either way.
    [[nodiscard]] bool is_new_press(shell::Shortcut shortcut, shell::ShortcutState state);

private:
    std::vector<shell::Shortcut> m_down;
};

// Presses of Alt+Space only: hides the main window when it is visible and
// focused, otherwise shows it with the page event. A failed visibility query
// counts as hidden; a failed focus query shows.
void handle_shortcut(shell::App& app, shell::Shortcut shortcut, shell::ShortcutState state);

}  // namespace uvo::core
