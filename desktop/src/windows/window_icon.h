#pragma once

// The default window icon as a Win32 icon, for the main window's class and
// the tray: made once from the RGBA image of the icon group (default_icon.h).

#include <windows.h>

#include <optional>

#include "default_icon.h"

namespace uvo::windows_backend {

// A 32-bit icon with the image's alpha; null when there is no image or the
// system refuses it. The caller destroys it (DestroyIcon).
[[nodiscard]] HICON icon_from_rgba(std::optional<RgbaImage> const& image);

}  // namespace uvo::windows_backend
