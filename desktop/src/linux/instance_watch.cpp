#include "instance_watch.h"

#include <uvo/core/fatal.h>

#include <utility>

#include <glib-unix.h>

#include <uvo/linux/glib_ptr.h>

namespace uvo::linux_backend {

InstanceWatch::InstanceWatch(instance::UniqueFd listen_fd, uid_t uid, instance::InstanceEndpoint::Callback on_launch)
    : m_endpoint(std::move(listen_fd), uid, std::move(on_launch))
{
    if (m_endpoint.listen_fd() >= 0)
        m_listen_source = g_unix_fd_add(m_endpoint.listen_fd(), G_IO_IN, listen_cb, this);
}

InstanceWatch::~InstanceWatch()
{
    // Every watch goes before the endpoint closes the descriptors.
    for (auto const& [fd, source] : m_connection_sources)
        g_source_remove(source);
    if (m_listen_source)
        g_source_remove(m_listen_source);
}

void InstanceWatch::on_listen_readable()
{
    for (int fd : m_endpoint.on_listen_readable())
        m_connection_sources[fd] = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), connection_cb, this);
}

gboolean InstanceWatch::on_connection_readable(int fd)
{
    if (m_endpoint.on_connection_readable(fd) == instance::InstanceEndpoint::Watch::Keep)
        return G_SOURCE_CONTINUE;
    // The endpoint closed the descriptor already.
    m_connection_sources.erase(fd);
    return G_SOURCE_REMOVE;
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

}  // namespace uvo::linux_backend
