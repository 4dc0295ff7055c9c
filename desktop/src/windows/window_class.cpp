#include "window_class.h"

#include <string>

#include "win32_text.h"

namespace uvo::windows_backend {

Result<> register_window_class_once(WNDCLASSEXW const& window_class, std::string_view what)
{
    WNDCLASSEXW existing {};
    existing.cbSize = sizeof existing;
    if (::GetClassInfoExW(window_class.hInstance, window_class.lpszClassName, &existing))
        return {};
    if (!::RegisterClassExW(&window_class))
        return std::unexpected(win32_error(std::string(what) + " non enregistrée"));
    return {};
}

}  // namespace uvo::windows_backend
