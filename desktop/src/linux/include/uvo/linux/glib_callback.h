#pragma once

// The one trampoline between GLib-style C callbacks and the application's
// member functions. Every such callback (a GObject signal handler, a GSource
// function, a GDBus signal callback, a GDK event filter) takes its user data
// last; glib_callback<&Class::method> is the C function of that shape whose
// user data is the Class object, and which calls method with the other
// arguments:
//
//   g_signal_connect(item, "activate", G_CALLBACK(glib_callback<&Binding::on_activate>), binding);
//   // void Binding::on_activate(GtkMenuItem* item);
//
// A callback whose user data is no object of ours (a heap block it frees, a
// widget, none) names a free function of the callback's own signature, user
// data included: glib_callback<&on_reply> for
// void on_reply(GObject* source, GAsyncResult* result, gpointer data).
//
// The call runs inside core::guarded: an exception that escaped the method
// stops the process, as at every other place where C calls the application,
// rather than unwinding through the toolkit's C frames.

#include <glib.h>

#include <uvo/core/fatal.h>

namespace uvo::linux_backend {

namespace detail {

template<auto Method, typename Signature = decltype(Method)>
struct GlibTrampoline;

template<auto Method, typename Class, typename R, typename... Args>
struct GlibTrampoline<Method, R (Class::*)(Args...)> {
    static R call(Args... args, gpointer self) noexcept
    {
        return core::guarded([&]() -> R { return (static_cast<Class*>(self)->*Method)(args...); });
    }
};

template<auto Method, typename Class, typename R, typename... Args>
struct GlibTrampoline<Method, R (Class::*)(Args...) const> {
    static R call(Args... args, gpointer self) noexcept
    {
        return core::guarded([&]() -> R { return (static_cast<Class const*>(self)->*Method)(args...); });
    }
};

template<auto Function, typename R, typename... Args>
struct GlibTrampoline<Function, R (*)(Args...)> {
    static R call(Args... args) noexcept
    {
        return core::guarded([&]() -> R { return Function(args...); });
    }
};

}  // namespace detail

// The C callback for `Method`, a (const) member function of the user data's
// class, or a free function of the callback's own signature.
template<auto Method>
inline constexpr auto glib_callback = &detail::GlibTrampoline<Method>::call;

}  // namespace uvo::linux_backend
