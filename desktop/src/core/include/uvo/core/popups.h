#pragma once

// Secondary windows for window.open. A page's script that opens a window in
// answer to the user's action (a click, a key) gets a real window of the app,
// related to the page that opened it (window.opener and postMessage work), as
// sign-in and payment pages need; it may show https pages of any site, the
// app's own pages and the documents the app's page made (blob:), but as in the main window no file:, data: or other
// local address, and mail and phone links go to the system's handlers, as
// do plain-http pages of other sites, which nothing could vouch for. Its
// title bar says where its page comes from before the page's own title, so
// that a page cannot pass for another site or for the app. It is closed by
// window.close() or its close button, is never the main window, and plays
// no part in the tray or the shortcut. A link that asks for a new window
// (target="_blank", Ctrl or Shift held, the context menu's "Open Link in
// New Window") is no popup: it is decided like a navigation of the window
// it was clicked in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <uvo/shell/types.h>
#include <uvo/url/url.h>

namespace uvo::core {

using shell::NewWindowSource;

// True when the request becomes a secondary window: a script's request (or
// one the engine does not say the source of) made during a user action, for
// a blank window or an address its policy lets in. `target` is null for a
// blank window (window.open() or "about:blank").
[[nodiscard]] bool opens_popup(url::Url const& app_address, NewWindowSource source, bool user_gesture, url::Url const* target);

// The navigation policy of a secondary window: "about:blank", https, the
// app's own pages and the blob: documents the app's pages made stay; mailto, tel and plain-http pages of other origins go
// to the system opener; anything else is refused.
[[nodiscard]] shell::NavigationDecision popup_navigation(url::Url const& app_address, url::Url const& target);
// A new-window request of a secondary window's page that opens no popup:
// decided as its navigation, and loaded in it, but a blank one, which would
// only empty it.
[[nodiscard]] shell::NavigationDecision popup_new_window(url::Url const& app_address, url::Url const& target);
// The web pages a secondary window may show say when they cannot be reached.
[[nodiscard]] bool popup_shows_error_page(url::Url const& target);

// The title bar of a secondary window showing `page` (the address its
// engine committed) under the page's own title: the page's origin first,
// host and port as the URL Standard serialises them (a non-ASCII domain
// name in its ASCII form, which cannot pass for another), marked
// "non sécurisé" over plain http, then " — " and the page's title without
// its control and bidirectional formatting characters, when it has one.
// A blob: document shows the origin it was made in; "about:blank" shows as
// itself.
//   https://connexion.example/…   "connexion.example — Se connecter"
//   http://127.0.0.1:5173/…       "127.0.0.1:5173 (non sécurisé) — Se connecter"
[[nodiscard]] std::string popup_title(url::Url const& page, std::string_view page_title);
inline constexpr std::string_view kNotSecureMark = " (non sécurisé)";
inline constexpr std::string_view kTitleSeparator = " — ";

// Labels "popup-1", "popup-2"…; never the main window's.
[[nodiscard]] std::string popup_label(unsigned number);

// The window's settings: its label, its opener's label, 800 × 640 until its
// page asks for a size (popup_inner_size), no smaller than 200 × 150, the
// title of the page it opens on (`first_page`, null for a blank window)
// until that page commits, no bridge script. Its engine loads the page and
// shows it when the page is ready.
[[nodiscard]] shell::WindowSpec popup_window_spec(std::string label, std::string opener, url::Url const* first_page);

// The inner size a secondary window opens with, in logical pixels, from the
// size its opener asked for: window.open's "width" and "height" (for a side
// not asked for, an engine gives a size of its own: the new window's or the
// opener's). A side of 0 is one the engine did not say, and keeps the
// spec's; no side is under the spec's minimum. The window still fits the
// work area (fit_inner_size).
[[nodiscard]] shell::Size popup_inner_size(shell::Size requested);

using shell::WorkArea;

// Where a secondary window's frame goes, logical pixels of the screen: where
// its opener asked (window.open's "left" and "top", which sign-in pages set
// to centre it on their window), moved as little as keeps the whole window,
// frame included, inside `area`. None when the page asked for no place: an
// engine then reports 0, 0, so a page's own 0, 0 is left to the window
// manager too.
[[nodiscard]] std::optional<shell::Position> popup_position(shell::Position asked, shell::Size inner, WorkArea area);

// A secondary window's size and place from what its opener asked: the size
// of popup_inner_size fitted to the work area, the place of popup_position.
// Without a work area the size is only kept within its limits, and no place
// is given: one the core cannot check against the screen could be off it.
[[nodiscard]] shell::PopupGeometry popup_geometry(shell::PopupAsked const& asked);

}  // namespace uvo::core
