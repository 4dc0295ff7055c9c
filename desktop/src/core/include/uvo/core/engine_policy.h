#pragma once

// What every window asks of its web engine, the product's choices among the
// engine's behaviours; each backend applies what its engine can.
//
// - No preconnect: an engine that opens a connection to a link's host as the
//   link is pressed (TCP, and the TLS handshake for https, which names the
//   host) tells a foreign host the user's address for a navigation the
//   window's policy may then refuse.
// - A growing hold on a hidden page's timers: a window left hidden for hours
//   stops waking its web process every second for the page's clocks and
//   polls; network events still arrive at once, and the timers run at their
//   own pace again when it is shown.
// - The memory cache dropped when the window is hidden: what a hidden window
//   gives back without reloading or navigating anything.
// - Developer tools in debug builds only.

#include <uvo/shell/types.h>

namespace uvo::core {

[[nodiscard]] shell::EnginePolicy engine_policy();

}  // namespace uvo::core
