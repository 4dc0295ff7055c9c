#pragma once

// The default window icon, made once at start-up from the executable's icon
// group 32512: Windows is asked for the size of a large icon (SM_CXICON,
// SM_CYICON; a size of 0 or less becomes 32), loads the group at that size
// (picking and scaling the best image), and the icon's colour bitmap becomes
// an RGBA image. An icon without any alpha takes its opacity from its mask
// (opaque where the mask is clear). No module, no icon, an unreadable or a
// monochrome icon: no default window icon, and start-up carries on.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace uvo::windows_backend {

inline constexpr WORD kAppIconGroup = 32512;

struct RgbaImage {
    std::uint32_t width {};
    std::uint32_t height {};
    std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel: R, G, B, A
};

// GetSystemMetrics, or a test's stand-in.
using SystemMetric = std::function<int(int index)>;

[[nodiscard]] std::optional<RgbaImage> icon_to_rgba(HICON icon);

[[nodiscard]] std::optional<RgbaImage> load_default_window_icon(HMODULE module, SystemMetric const& metric = ::GetSystemMetrics);

}  // namespace uvo::windows_backend
