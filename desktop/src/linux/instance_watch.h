#pragma once

// The receiving side of the single-instance guard on the GTK main loop. The
// launcher claimed the instance and hands us the listening endpoint (a Unix
// stream socket in the user's private runtime folder); this watches it and
// every accepted connection with g_unix_fd_add, never blocking the loop.
// The guard's InstanceEndpoint does the rest: peers of another user are
// closed at once, messages over 1 MiB are dropped, unknown message numbers
// are acknowledged and ignored, and each decoded LaunchForward reaches the
// callback here, on the main thread, before its acknowledgement is sent.
// Two timers keep it bounded: one closes the connections that have not
// delivered within their deadline, one rests the listening watch for a
// moment when the process is out of descriptors (a level-triggered watch on
// a backlog it cannot accept would spin).

#include <map>

#include <glib.h>
#include <sys/types.h>

#include <uvo/instance/instance.h>

namespace uvo::linux_backend {

class InstanceWatch {
public:
    InstanceWatch(instance::UniqueFd listen_fd, uid_t uid, instance::InstanceEndpoint::Callback on_launch);
    ~InstanceWatch();
    InstanceWatch(InstanceWatch const&) = delete;
    InstanceWatch& operator=(InstanceWatch const&) = delete;

private:
    void watch_listen_fd();
    void on_listen_readable();
    [[nodiscard]] gboolean on_connection_readable(int fd);
    void on_deadline();
    void unwatch(int fd);
    void arm_deadline();

    static gboolean listen_cb(gint fd, GIOCondition condition, gpointer self) noexcept;
    static gboolean connection_cb(gint fd, GIOCondition condition, gpointer self) noexcept;
    static gboolean deadline_cb(gpointer self) noexcept;
    static gboolean resume_cb(gpointer self) noexcept;

    instance::InstanceEndpoint m_endpoint;
    guint m_listen_source { 0 };
    guint m_deadline_source { 0 };
    guint m_resume_source { 0 };
    std::map<int, guint> m_connection_sources;
};

}  // namespace uvo::linux_backend
