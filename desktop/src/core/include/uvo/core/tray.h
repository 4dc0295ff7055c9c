#pragma once

// The tray icon and its menu: open, launch at login (a check item kept in
// step with the login item), quit.

#include <string_view>

#include <uvo/base/error.h>
#include <uvo/shell/app.h>
#include <uvo/shell/types.h>

namespace uvo::core {

inline constexpr std::string_view kMenuOpen = "ouvrir";
inline constexpr std::string_view kMenuLaunchAtLogin = "demarrage";
inline constexpr std::string_view kMenuQuit = "quitter";

// "CmdOrCtrl+Q", shown beside "Quitter Uvo".
inline constexpr shell::Shortcut kPrimaryQ { shell::modifiers({ shell::Modifier::Primary }), shell::Key::Q };

// The icon "uvo", tooltip "Uvo", menu on both clicks, and the five entries:
// "Ouvrir Uvo" (Alt+Space), separator, the check item "Lancer à l'ouverture
// de session" marked `login_item_registered`, separator, "Quitter Uvo"
// (CmdOrCtrl+Q).
[[nodiscard]] shell::TraySpec tray_spec(bool login_item_registered);

// Queries the login item (an error counts as not registered) and creates the
// icon; a creation error is returned. Its clicks come back as menu events.
[[nodiscard]] Result<> build_tray(shell::App& app);

// "ouvrir": show with the page event; "quitter": exit 0; "demarrage": toggle
// the login item, re-query it and set the mark (all errors discarded, a
// failed query counting as not registered); anything else: nothing.
void handle_menu_event(shell::App& app, std::string_view entry_id);

// The menu is about to open (where the tray service says so): the mark of
// "demarrage" from a fresh query, so that a change made outside the
// application shows; a failed query counts as not registered.
void sync_login_item_mark(shell::App& app);

}  // namespace uvo::core
