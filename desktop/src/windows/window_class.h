#pragma once

// The window classes of the application's own windows (main window, tray,
// shortcut, network events) are registered once per process, by whichever
// of them is created first; a later creation finds the class and uses it as
// it is.

#include <windows.h>

#include <string_view>

#include <uvo/base/error.h>

namespace uvo::windows_backend {

// Registers `window_class` unless a class of its name already exists in its
// module; `what` names it in the error.
[[nodiscard]] Result<> register_window_class_once(WNDCLASSEXW const& window_class, std::string_view what);
// The same for a plain class of this module: a name and its procedure.
[[nodiscard]] Result<> register_window_class_once(wchar_t const* class_name, WNDPROC procedure, std::string_view what);

// A message-only window of a plain class (registered first when it is not
// yet), whose messages go to `owner` (window_procedure.h). `what` names the
// class and the window in the errors.
[[nodiscard]] Result<HWND> create_message_window(wchar_t const* class_name, WNDPROC procedure, void* owner, std::string_view what);

}  // namespace uvo::windows_backend
