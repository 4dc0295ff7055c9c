#pragma once

// The work area (the monitor without its panels) a window is fitted to, in
// GTK's logical pixels: GDK's, divided by the monitor's scale where GDK
// passes on a Wayland compositor's description in device pixels.

#include <optional>

#include <glib.h>

#include <uvo/shell/types.h>

namespace uvo::linux_backend {

// The work area's size on the monitor a new window opens on: the primary
// one, else the first.
[[nodiscard]] std::optional<shell::Size> work_area();

// The work area of the monitor holding a point of the screen.
[[nodiscard]] std::optional<shell::WorkArea> work_area_at(gint x, gint y);

}  // namespace uvo::linux_backend
