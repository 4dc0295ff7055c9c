#pragma once

// The one window procedure of the application's windows: the system's
// message dispatch reaches a window's owner through it, and through it only.
//
// The owner passes itself as the lpParam of CreateWindowExW; from
// WM_NCCREATE on, the window's GWLP_USERDATA holds it, and every message goes
// to the owner's handler, which gets the window with it (the first messages
// arrive before CreateWindowExW returns the handle). Messages without an
// owner (WM_GETMINMAXINFO comes before WM_NCCREATE, and an owner that let go
// of its window sets GWLP_USERDATA back to 0) get the system's default
// handling. The handler runs inside core::guarded: an exception that escaped
// it stops the process, as at every other place where C calls the
// application, rather than unwinding through the system's dispatch.

#include <windows.h>

#include <uvo/core/fatal.h>

namespace uvo::windows_backend {

namespace detail {

template<typename Handler>
struct WindowHandlerOwner;

template<typename Owner>
struct WindowHandlerOwner<LRESULT (Owner::*)(HWND, UINT, WPARAM, LPARAM)> {
    using Type = Owner;
};

}  // namespace detail

// WNDCLASSEXW::lpfnWndProc for owners whose messages go to `Handler`, a
// member function LRESULT (HWND, UINT, WPARAM, LPARAM).
template<auto Handler>
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    using Owner = typename detail::WindowHandlerOwner<decltype(Handler)>::Type;
    return core::guarded([&]() -> LRESULT {
        if (message == WM_NCCREATE) {
            auto const* create = reinterpret_cast<CREATESTRUCTW const*>(lparam);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* owner = reinterpret_cast<Owner*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!owner)
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
        return (owner->*Handler)(hwnd, message, wparam, lparam);
    });
}

}  // namespace uvo::windows_backend
