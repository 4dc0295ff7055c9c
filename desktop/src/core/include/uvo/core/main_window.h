#pragma once

// The main window, labelled "main": its creation settings, the single routine
// that brings it forward, and the close handling that hides it instead. The
// secondary windows of window.open (popups.h) come and go beside it.

#include <optional>
#include <string_view>

#include <uvo/base/error.h>
#include <uvo/shell/app.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>
#include <uvo/url/url.h>

namespace uvo::core {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Uvo";
inline constexpr shell::Size kMainWindowInnerSize { 1200, 820 };     // logical pixels
inline constexpr shell::Size kMainWindowMinInnerSize { 400, 560 };  // logical pixels
// What the window manager's frame may add around the inner size (borders,
// title bar), logical pixels: known only once the window is on screen.
inline constexpr shell::Size kWindowFrameAllowance { 16, 48 };

// An inner size (initial or minimum, logical pixels) that keeps the whole
// window, frame included, inside the monitor's work area (logical pixels,
// without panels): each side is cut to the work area less the frame
// allowance, never below 1. Without a work area the size is kept.
[[nodiscard]] shell::Size fit_inner_size(shell::Size wanted, std::optional<shell::Size> work_area);

// Gives a window just made its initial and minimum inner size, each fitted
// to the work area the window reports (fit_inner_size), so that the whole
// window is on screen at any scale. Before its first show and before the
// geometry's restore.
[[nodiscard]] Result<> set_initial_size(shell::Window& window, shell::Size inner, shell::Size minimum);

// The creation settings: label "main", the app address as remote content,
// title "Uvo", 1200 × 820, no smaller than 400 × 560, the given visibility
// and the bridge script for the top-level frame, which carries `version`.
// Its navigations are the main window's policy (navigation.h), which the
// application applies to every event of the window.
[[nodiscard]] shell::WindowSpec main_window_spec(url::Url const& app_address, std::string_view version, bool visible);

// Un-minimise, show, focus (with `activation` when a forwarded launch brings
// the window forward), then (when `notify_page`) the focus script; each step
// is tried whatever became of the previous ones, failures are discarded.
// Does nothing when there is no main window.
void show_main_window(shell::App& app, bool notify_page, shell::ActivationToken const& activation = {});

// A close request on "main" is vetoed and turned into a hide (a failed hide is
// discarded); everything else proceeds untouched.
[[nodiscard]] shell::CloseResponse handle_window_event(shell::Window& window, shell::WindowEvent const& event);

}  // namespace uvo::core
