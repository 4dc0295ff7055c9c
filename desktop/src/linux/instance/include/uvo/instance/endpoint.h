#pragma once

// The receiving side of the first instance (its bounds: the opening comment
// of endpoint.cpp). No toolkit: the GUI backend drives it from a loop of its
// own.
//
// How a loop drives InstanceEndpoint (one thread, no blocking call):
//  - watch endpoint.listen_fd() for input (G_IO_IN); on input call
//    on_listen_readable() and apply its Changes in order: remove the watch of
//    every fd in `closed` (the endpoint has closed them), then watch every fd
//    in `opened` for input (G_IO_IN | G_IO_HUP | G_IO_ERR). An fd number may
//    be in both: an old connection closed, the number reused by a new one.
//    When `pause` is set, stop watching the listening fd for kListenPause and
//    then watch it again: the process is out of descriptors or memory, and a
//    level-triggered watch would otherwise spin;
//  - on any condition of a connection fd call on_connection_readable(fd);
//    when it returns Watch::Remove, the endpoint has already closed that fd:
//    remove its watch (return G_SOURCE_REMOVE) and never touch the fd again;
//  - whenever next_deadline() has a value, call expire() at that time (a
//    timer); it returns the closed connections, whose watches go. A new
//    connection's deadline is never earlier than an older one's;
//  - the callback runs inside on_listen_readable, on_connection_readable or
//    expire, once per decoded LaunchForward, before its acknowledgement: it
//    takes the launch (hands it on) and returns, the launcher waiting;
//  - destroy the endpoint only after removing every watch: it closes the
//    listening fd and all connections that remain.

#include <uvo/core/launch_forward.h>
#include <uvo/instance/unique_fd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The endpoint a first instance hands its GUI backend (see backend_entry.h).
extern "C" struct UvoInstanceEndpoint {
    int listen_fd;  // bound, listening, non-blocking; the receiver closes it
};

namespace uvo::instance {

// How long a connection may take to deliver its messages, how many may wait
// at once (a new one beyond that drops the oldest), and how long the
// listening fd rests when the process has no descriptor left.
struct EndpointLimits {
    std::chrono::milliseconds connection_deadline { 2000 };
    std::size_t max_connections { 64 };
};
inline constexpr std::chrono::milliseconds kListenPause { 100 };

struct ForwardedLaunch {
    core::LaunchForward launch;
    std::string activation_token;  // received earlier on the same connection; empty: none
};

// The receiving side of the first instance, driven by the GUI main loop (see
// the top of this file). Bounded against peers that never finish: each
// connection has limits.connection_deadline from its acceptance, at most
// limits.max_connections wait at once, and a process out of descriptors still
// serves launches (a spare descriptor is given up for one accept) or, failing
// that, pauses rather than spins.
class InstanceEndpoint {
public:
    using Callback = std::function<void(ForwardedLaunch const&)>;
    using Clock = std::chrono::steady_clock;
    enum class Watch { Keep, Remove };

    struct Changes {
        std::vector<int> closed;  // watched before, closed now
        std::vector<int> opened;  // to be watched
        bool pause { false };     // rest the listening watch for kListenPause
    };

    InstanceEndpoint(UniqueFd listen_fd, uid_t uid, Callback on_launch, EndpointLimits limits = {});
    ~InstanceEndpoint();
    InstanceEndpoint(InstanceEndpoint const&) = delete;
    InstanceEndpoint& operator=(InstanceEndpoint const&) = delete;

    [[nodiscard]] int listen_fd() const noexcept { return m_listen.get(); }

    // Accepts pending connections (a bounded number per call). Peers of
    // another user are closed at once; what a new connection has sent already
    // is read and answered at once.
    [[nodiscard]] Changes on_listen_readable();

    // Reads what is available, delivers and acknowledges complete messages.
    // Remove: the peer closed, failed or overstepped the size cap; the fd is
    // closed already.
    [[nodiscard]] Watch on_connection_readable(int fd);

    // Closes the connections whose deadline has passed at `now`, after a last
    // read of what they sent; returns their fds.
    [[nodiscard]] std::vector<int> expire(Clock::time_point now);
    [[nodiscard]] std::optional<Clock::time_point> next_deadline() const;

    [[nodiscard]] std::size_t connection_count() const noexcept { return m_connections.size(); }

private:
    struct Connection {
        UniqueFd fd;
        std::string buffer;
        std::string activation_token;
        Clock::time_point deadline;
        bool watched { false };
    };

    [[nodiscard]] Watch read_available(Connection& connection);
    [[nodiscard]] bool process_buffer(Connection& connection);
    void close_oldest(Changes& changes);
    void serve_with_spare_descriptor();

    UniqueFd m_listen;
    uid_t m_uid;
    Callback m_on_launch;
    EndpointLimits m_limits;
    UniqueFd m_spare;  // given up for one accept when the process is out of descriptors
    std::map<int, Connection> m_connections;
};

}  // namespace uvo::instance
