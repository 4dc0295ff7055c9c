/*
 * Registers window classes on first need and creates message-only windows from them. The
 * name-and-procedure overload fills in a minimal class and hands it to the full overload, which
 * looks the class up before registering it. Creating a window runs that step first, because
 * CreateWindowExW needs an existing class.
 */
#include "window_class.h"

#include <string>

#include "win32_text.h"

namespace uvo::windows_backend {

Result<> register_window_class_once(WNDCLASSEXW const& window_class, std::string_view what)
{
    WNDCLASSEXW existing {};
    existing.cbSize = sizeof existing;
    // The lookup goes by module and name alone: a class already there counts as success even if
    // its other fields differ.
    if (::GetClassInfoExW(window_class.hInstance, window_class.lpszClassName, &existing))
        return {};
    if (!::RegisterClassExW(&window_class))
        return std::unexpected(win32_error(std::string(what) + " non enregistrée"));
    return {};
}

Result<> register_window_class_once(wchar_t const* class_name, WNDPROC procedure, std::string_view what)
{
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    return register_window_class_once(window_class, "classe de la " + std::string(what));
}

Result<HWND> create_message_window(wchar_t const* class_name, WNDPROC procedure, void* owner, std::string_view what)
{
    if (auto registered = register_window_class_once(class_name, procedure, what); !registered)
        return std::unexpected(registered.error());
    // The owner pointer reaches the procedure through CREATESTRUCT's lpCreateParams while this
    // call is still running.
    HWND const window = ::CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr), owner);
    if (!window)
        return std::unexpected(win32_error(std::string(what) + " non créée"));
    return window;
}

}  // namespace uvo::windows_backend
