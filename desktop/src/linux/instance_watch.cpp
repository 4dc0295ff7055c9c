/*
 * Ties an InstanceEndpoint to GLib sources: the endpoint decides which descriptors open, close or
 * expire, and this code adds or removes the matching watches. Each accepted descriptor has one
 * entry in m_connection_sources, while the three single source ids are zero when nothing is
 * scheduled. Static callbacks receive the object as a raw pointer, so the destructor has to remove
 * the sources still registered.
 */
#include "instance_watch.h"

#include <algorithm>
#include <chrono>

#include <uvo/core/fatal.h>

#include <utility>

#include <glib-unix.h>

#include <uvo/linux/glib_ptr.h>

namespace uvo::linux_backend {

InstanceWatch::InstanceWatch(instance::UniqueFd listen_fd, uid_t uid, instance::InstanceEndpoint::Callback on_launch)
    : m_endpoint(std::move(listen_fd), uid, std::move(on_launch))
{
    watch_listen_fd();
}

InstanceWatch::~InstanceWatch()
{
    // Every watch goes before the endpoint closes the descriptors.
    for (auto const& [fd, source] : m_connection_sources)
        g_source_remove(source);
    // GLib complains about removing an id that no longer exists, so a source that ends by itself
    // must have its field reset to 0 first.
    for (guint source : { m_listen_source, m_deadline_source, m_resume_source }) {
        if (source)
            g_source_remove(source);
    }
}

void InstanceWatch::watch_listen_fd()
{
    if (m_endpoint.listen_fd() >= 0)
        m_listen_source = g_unix_fd_add(m_endpoint.listen_fd(), G_IO_IN, listen_cb, this);
}

void InstanceWatch::unwatch(int fd)
{
    auto const found = m_connection_sources.find(fd);
    if (found == m_connection_sources.end())
        return;
    g_source_remove(found->second);
    m_connection_sources.erase(found);
}

void InstanceWatch::on_listen_readable()
{
    auto changes = m_endpoint.on_listen_readable();
    // Closed descriptors go before opened ones because the kernel reuses numbers: if 9 was closed
    // and accepted again in one round, the reverse order would remove the new watch.
    for (int fd : changes.closed)
        unwatch(fd);
    for (int fd : changes.opened)
        m_connection_sources[fd] = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), connection_cb, this);
    if (changes.pause && m_listen_source) {
        g_source_remove(m_listen_source);
        // Either the listening watch or the resume timer is set, not both; resume_cb swaps them
        // back.
        m_listen_source = 0;
        m_resume_source = g_timeout_add(static_cast<guint>(instance::kListenPause.count()), resume_cb, this);
    }
    arm_deadline();
}

gboolean InstanceWatch::on_connection_readable(int fd)
{
    if (m_endpoint.on_connection_readable(fd) == instance::InstanceEndpoint::Watch::Keep)
        return G_SOURCE_CONTINUE;
    // The endpoint closed the descriptor already.
    m_connection_sources.erase(fd);
    return G_SOURCE_REMOVE;
}

void InstanceWatch::arm_deadline()
{
    // Deadlines come in acceptance order, so a timer already set is for the
    // earliest one.
    if (m_deadline_source)
        return;
    auto const next = m_endpoint.next_deadline();
    if (!next)
        return;
    // Rounded up so the timer does not fire early: 2.3 ms left becomes 3. A deadline already past
    // gives a negative count, which the clamp turns into 0 before the unsigned cast.
    auto const wait = std::chrono::ceil<std::chrono::milliseconds>(*next - instance::InstanceEndpoint::Clock::now());
    m_deadline_source = g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)), deadline_cb, this);
}

void InstanceWatch::on_deadline()
{
    // This one-shot timer is ending; with its id still set, arm_deadline would return without
    // scheduling the next.
    m_deadline_source = 0;
    for (int fd : m_endpoint.expire(instance::InstanceEndpoint::Clock::now()))
        unwatch(fd);
    arm_deadline();
}

gboolean InstanceWatch::listen_cb(gint, GIOCondition, gpointer self) noexcept
{
    core::guarded([&] { static_cast<InstanceWatch*>(self)->on_listen_readable(); });
    return G_SOURCE_CONTINUE;
}

gboolean InstanceWatch::connection_cb(gint fd, GIOCondition, gpointer self) noexcept
{
    return core::guarded([&] { return static_cast<InstanceWatch*>(self)->on_connection_readable(fd); });
}

gboolean InstanceWatch::deadline_cb(gpointer self) noexcept
{
    core::guarded([&] { static_cast<InstanceWatch*>(self)->on_deadline(); });
    return G_SOURCE_REMOVE;
}

gboolean InstanceWatch::resume_cb(gpointer self) noexcept
{
    core::guarded([&] {
        auto* watch = static_cast<InstanceWatch*>(self);
        watch->m_resume_source = 0;
        watch->watch_listen_fd();
    });
    return G_SOURCE_REMOVE;
}

}  // namespace uvo::linux_backend
