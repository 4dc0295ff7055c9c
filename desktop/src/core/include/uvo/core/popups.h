#pragma once

// Secondary windows for window.open. A page's script that opens a window in
// answer to the user's action (a click, a key) gets a real window of the app,
// related to the page that opened it (window.opener and postMessage work), as
// sign-in and payment pages need; it may show any web address, but as in the
// main window no file:, data: or other local address, and mail and phone
// links go to the system's handlers. It is closed by window.close() or its
// close button, is never the main window, and plays no part in the tray or
// the shortcut. A link that asks for a new window (target="_blank", Ctrl or
// Shift held, the context menu's "Open Link in New Window") is no popup: it
// is decided like a navigation of the window it was clicked in.

#include <cstdint>
#include <optional>
#include <string>

#include <uvo/shell/types.h>
#include <uvo/url/url.h>

namespace uvo::core {

using shell::NewWindowSource;

// True when the request becomes a secondary window: a script's request
// made during a user action, for a blank window or an address its policy
// lets in. `target` is null for a blank window (window.open() or "about:blank").
[[nodiscard]] bool opens_popup(NewWindowSource source, bool user_gesture, url::Url const* target);

// The navigation policy of a secondary window: "about:blank", http and https
// stay; mailto and tel go to the system opener; anything else is refused.
[[nodiscard]] shell::NavigationDecision popup_navigation(url::Url const& target);
// A new-window request of a secondary window's page that opens no popup:
// decided as its navigation, and loaded in it, but a blank one, which would
// only empty it.
[[nodiscard]] shell::NavigationDecision popup_new_window(url::Url const& target);
// The web pages a secondary window may show say when they cannot be reached.
[[nodiscard]] bool popup_shows_error_page(url::Url const& target);

// Labels "popup-1", "popup-2"…; never the main window's.
[[nodiscard]] std::string popup_label(unsigned number);

// The window's settings: its label, its opener's label, 800 × 640 until its
// page asks for a size (popup_inner_size), no smaller than 200 × 150, the
// title "Uvo" until its page has one, no bridge script. Its engine loads the
// page and shows it when the page is ready.
[[nodiscard]] shell::WindowSpec popup_window_spec(std::string label, std::string opener);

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
