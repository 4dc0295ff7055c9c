#pragma once

// Ownership helpers for GObject values, for the backend and the services.
// GError becomes an error value through Error::from_gerror (error.h); GLib
// callbacks run their body through core::guarded (fatal.h).
//
// GObjectPtr<T> holds one reference. Choose the constructor by what the C API
// hands over: adopt() a full reference (a *_new() of a non-widget, a
// "transfer full" return), sink() a floating one (a fresh GtkWidget or
// GVariant builder result), retain() a borrowed pointer ("transfer none").
// Adopting a floating reference without sinking it is the classic mistake:
// the first container that sinks it then owns the only reference.

#include <utility>

#include <glib-object.h>

namespace uvo::linux_backend {

template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) { }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_ptr, nullptr));
        return *this;
    }
    GObjectPtr(GObjectPtr const&) = delete;
    GObjectPtr& operator=(GObjectPtr const&) = delete;
    ~GObjectPtr() { reset(); }

    [[nodiscard]] static GObjectPtr adopt(T* ptr) { return GObjectPtr(ptr); }
    [[nodiscard]] static GObjectPtr sink(T* ptr)
    {
        if (ptr)
            g_object_ref_sink(ptr);
        return GObjectPtr(ptr);
    }
    [[nodiscard]] static GObjectPtr retain(T* ptr)
    {
        if (ptr)
            g_object_ref(ptr);
        return GObjectPtr(ptr);
    }

    [[nodiscard]] T* get() const noexcept { return m_ptr; }
    [[nodiscard]] T* operator->() const noexcept { return m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    void reset(T* ptr = nullptr) noexcept
    {
        if (m_ptr)
            g_object_unref(m_ptr);
        m_ptr = ptr;
    }

private:
    explicit GObjectPtr(T* ptr) : m_ptr(ptr) { }
    T* m_ptr { nullptr };
};

// Disconnects its handler when destroyed, unless the instance went first.
class ScopedSignal {
public:
    ScopedSignal() = default;
    ScopedSignal(gpointer instance, gulong id) : m_instance(instance), m_id(id)
    {
        g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
    }
    ScopedSignal(ScopedSignal&& other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr))
        , m_id(std::exchange(other.m_id, 0))
    {
        if (m_instance) {
            g_object_remove_weak_pointer(G_OBJECT(m_instance), &other.m_instance);
            g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
        }
    }
    ScopedSignal& operator=(ScopedSignal&&) = delete;
    ScopedSignal(ScopedSignal const&) = delete;
    ScopedSignal& operator=(ScopedSignal const&) = delete;
    ~ScopedSignal()
    {
        if (m_instance) {
            g_signal_handler_disconnect(m_instance, m_id);
            g_object_remove_weak_pointer(G_OBJECT(m_instance), &m_instance);
        }
    }

private:
    gpointer m_instance { nullptr };
    gulong m_id { 0 };
};

}  // namespace uvo::linux_backend
