#pragma once

// The window classes of the application's own windows (main window, tray,
// shortcut) are registered once per process, by whichever of them is
// created first; a later creation finds the class and uses it as it is.

#include <windows.h>

#include <string_view>

#include <uvo/base/error.h>

namespace uvo::windows_backend {

// Registers `window_class` unless a class of its name already exists in its
// module; `what` names it in the error.
[[nodiscard]] Result<> register_window_class_once(WNDCLASSEXW const& window_class, std::string_view what);

}  // namespace uvo::windows_backend
