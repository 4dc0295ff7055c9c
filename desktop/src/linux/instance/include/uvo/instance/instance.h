#pragma once

// The single-instance guard of the Linux build: an flock'ed lock file and a
// Unix stream socket in a private folder of the user (how and why: see the
// opening comment of instance.cpp). No toolkit here: the launcher uses the
// claiming and forwarding side, the GUI backend the receiving endpoint.
//
// How a GUI main loop drives InstanceEndpoint (one thread, no blocking call):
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
//    expire, once per decoded LaunchForward, before its acknowledgement;
//  - destroy the endpoint only after removing every watch: it closes the
//    listening fd and all connections that remain.

#include <uvo/core/launch_forward.h>
#include <uvo/base/error.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>
#include <vector>

// The endpoint a first instance hands its GUI backend (see backend_entry.h).
extern "C" struct UvoInstanceEndpoint {
    int listen_fd;  // bound, listening, non-blocking; the receiver closes it
};

namespace uvo::instance {

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) { }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] int release() noexcept
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;
    explicit operator bool() const noexcept { return m_fd >= 0; }

private:
    int m_fd { -1 };
};

// Message numbers on the endpoint. Frame: u32 number, u32 payload length,
// payload; both numbers little-endian. Every complete message is answered by
// one byte.
inline constexpr std::uint32_t kActivationTokenMessage = 1544;  // payload: the token, for the next LaunchForward
inline constexpr std::size_t kMaxMessageBytes = std::size_t { 1 } << 20;
inline constexpr std::size_t kFrameHeaderBytes = 8;
inline constexpr char kAcknowledgement = '\x06';

// How long a connection may take to deliver its messages, how many may wait
// at once (a new one beyond that drops the oldest), and how long the
// listening fd rests when the process has no descriptor left.
struct EndpointLimits {
    std::chrono::milliseconds connection_deadline { 2000 };
    std::size_t max_connections { 64 };
};
inline constexpr std::chrono::milliseconds kListenPause { 100 };

[[nodiscard]] std::string frame_message(std::uint32_t number, std::string_view payload);

// Everything the guard takes from outside, so that tests can point it
// anywhere. config_from_environment() fills it for the running process.
struct GuardConfig {
    std::string identifier;
    std::string runtime_dir;               // $XDG_RUNTIME_DIR; empty when unset
    std::string cache_home;                // the user's cache folder ($XDG_CACHE_HOME, ~/.cache)
    std::string fallback_parent { "/tmp" };  // where the endpoint goes without runtime_dir
    uid_t uid { 0 };                       // owner of the folder and the only accepted peer
    int connect_attempts { 40 };
    std::chrono::milliseconds connect_interval { 25 };
    std::chrono::milliseconds ack_timeout { 10'000 };
    std::string activation_token;          // XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID; empty: none
};

[[nodiscard]] GuardConfig config_from_environment(std::string_view identifier);

// Where the rendezvous is. With a runtime folder, the endpoint is a socket
// in it. Without one, the folder is <cache_home>/<identifier>/instance and
// `rendezvous` a symbolic link in it to the socket, which lives in a fresh
// mkdtemp folder <fallback_parent>/<identifier>-XXXXXX (a socket path must
// stay short, and a home folder may not hold sockets). Without a runtime
// folder or a cache folder: <fallback_parent>/<identifier>-<uid>, as a last
// resort.
struct InstancePaths {
    std::string folder;      // private, 0700, owned by the user
    std::string lock;        // folder/<identifier>-sim
    std::string rendezvous;  // folder/<identifier>-sic: the socket, or a link to it
    std::string endpoint;    // the socket itself; known to the first instance only when linked
    bool linked { false };   // rendezvous is a link into a folder of fallback_parent
};

// Creates the private folder if missing (with its parents, in the cache
// folder); refuses a link, a folder of another owner and one with any group
// or other permission bit.
[[nodiscard]] Result<InstancePaths> prepare_private_folder(GuardConfig const& config);

// This process holds the instance lock: keep `lock` open for the process's
// life; `listen` is the bound, listening, non-blocking endpoint.
struct FirstInstance {
    UniqueFd lock;
    UniqueFd listen;
    InstancePaths paths;
};

// At a first instance's normal end, while it still holds the lock: removes
// the socket folder of a linked endpoint from /tmp. A killed instance leaves
// it to the next one, which removes it.
void remove_linked_endpoint(FirstInstance const& first);

// Another process holds the lock. `connection` is connected to its endpoint
// and checked to belong to the same user; empty when no endpoint answered
// within the attempts or its peer was refused (`reason` says which).
struct SecondLaunch {
    UniqueFd connection;
    std::string reason;
};

using Claim = std::variant<FirstInstance, SecondLaunch>;

// Takes the lock or reaches the running instance. Between connection attempts
// the lock is tried again, so a first instance that dies meanwhile leaves its
// place to this launch. Errors: the folder, the lock file or the endpoint
// could not be set up.
[[nodiscard]] Result<Claim> claim_instance(GuardConfig const& config);

enum class ForwardOutcome {
    Acknowledged,
    NotConnected,
    SendFailed,
    PeerGone,           // closed or reset before its acknowledgement: it died, or dropped us
    NoAcknowledgement,  // silent until the time-out
};

// Sends the activation token (if any) then the LaunchForward payload of format
// 1543 over `connection`, and waits for the acknowledgement of the latter.
[[nodiscard]] ForwardOutcome forward_launch(GuardConfig const& config, UniqueFd const& connection, std::string_view payload);

// A second launch that is done: delivered, or given up as `outcome` says.
struct HandedOver {
    ForwardOutcome outcome { ForwardOutcome::NotConnected };
    std::string reason;  // why nothing was connected, when nothing was
};

using LaunchClaim = std::variant<FirstInstance, HandedOver>;

// The whole single-instance rule for one launch: takes the lock, or hands
// `payload` over to the running instance. A running instance that goes away
// before acknowledging (killed during the hand-over, or dying as this launch
// connected) does not lose the launch: it goes back to the lock, and becomes
// the first instance once the lock is free, or hands over to whoever took it.
// It gives up only as the rules allow: the lock held and no endpoint within
// the connection attempts, a peer of another user, or no acknowledgement
// within ack_timeout of the first connection. At most kHandOverRounds rounds.
inline constexpr int kHandOverRounds = 10;
[[nodiscard]] Result<LaunchClaim> claim_or_hand_over(GuardConfig const& config, std::string_view payload);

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
