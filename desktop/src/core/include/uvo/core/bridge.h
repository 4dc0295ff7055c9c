#pragma once

// The page-facing interface of the desktop application: the read-only global
// __UVO_DESKTOP__ (version, platform) for pages of the app origin, and the
// window event "uvo-desktop:focus".

#include <string>
#include <string_view>

namespace uvo::core {

// "linux", "windows" or "macos", the system the build is for.
[[nodiscard]] std::string_view platform_name();

// The document-start script, byte for byte. The three values are written as
// double-quoted string literals with '"', '\\' and control characters escaped.
[[nodiscard]] std::string desktop_bridge_script(std::string_view origin, std::string_view version, std::string_view platform);

// Dispatches a plain "uvo-desktop:focus" event on window (52 characters).
inline constexpr std::string_view kFocusScript = "window.dispatchEvent(new Event('uvo-desktop:focus'))";

}  // namespace uvo::core
