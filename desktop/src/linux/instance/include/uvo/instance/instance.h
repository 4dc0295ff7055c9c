#pragma once

// The single-instance guard of the Linux build: an flock'ed lock file and a
// Unix stream socket in a private folder of the user (how and why: see the
// opening comment of instance.cpp). No toolkit here: the launcher uses the
// claiming and forwarding side, the GUI backend the receiving endpoint.
//
// How a GUI main loop drives InstanceEndpoint (one thread, no blocking call):
//  - watch endpoint.listen_fd() for input (G_IO_IN) for the endpoint's whole
//    life; on input call on_listen_readable(), and watch every fd it returns
//    for input (G_IO_IN | G_IO_HUP | G_IO_ERR);
//  - on any condition of such a connection fd call on_connection_readable(fd);
//    when it returns Watch::Remove, the endpoint has already closed that fd:
//    remove its watch (return G_SOURCE_REMOVE) and never touch the fd again;
//  - the callback runs inside on_connection_readable, once per decoded
//    LaunchForward, before its acknowledgement is sent;
//  - destroy the endpoint only after removing every watch: it closes the
//    listening fd and all connections that remain.

#include <uvo/core/launch_forward.h>
#include <uvo/shell/error.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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

[[nodiscard]] std::string frame_message(std::uint32_t number, std::string_view payload);

// Everything the guard takes from outside, so that tests can point it
// anywhere. config_from_environment() fills it for the running process.
struct GuardConfig {
    std::string identifier;
    std::string runtime_dir;               // $XDG_RUNTIME_DIR; empty when unset
    std::string fallback_parent { "/tmp" };  // holds "<identifier>-<uid>" when runtime_dir is empty
    uid_t uid { 0 };                       // owner of the folder and the only accepted peer
    int connect_attempts { 40 };
    std::chrono::milliseconds connect_interval { 25 };
    std::chrono::milliseconds ack_timeout { 10'000 };
    std::string activation_token;          // XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID; empty: none
};

[[nodiscard]] GuardConfig config_from_environment(std::string_view identifier);

struct InstancePaths {
    std::string folder;    // private, 0700, owned by the user
    std::string lock;      // folder/<identifier>-sim
    std::string endpoint;  // folder/<identifier>-sic
};

// Creates the private folder if missing; refuses a link, a folder of another
// owner and one with any group or other permission bit.
[[nodiscard]] Result<InstancePaths> prepare_private_folder(GuardConfig const& config);

// This process holds the instance lock: keep `lock` open for the process's
// life; `listen` is the bound, listening, non-blocking endpoint.
struct FirstInstance {
    UniqueFd lock;
    UniqueFd listen;
    InstancePaths paths;
};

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
    NoAcknowledgement,  // closed or silent until the time-out
};

// Sends the activation token (if any) then the LaunchForward payload of format
// 1543 over `connection`, and waits for the acknowledgement of the latter.
[[nodiscard]] ForwardOutcome forward_launch(GuardConfig const& config, UniqueFd const& connection, std::string_view payload);

struct ForwardedLaunch {
    core::LaunchForward launch;
    std::string activation_token;  // received earlier on the same connection; empty: none
};

// The receiving side of the first instance, driven by the GUI main loop (see
// the top of this file).
class InstanceEndpoint {
public:
    using Callback = std::function<void(ForwardedLaunch const&)>;
    enum class Watch { Keep, Remove };

    InstanceEndpoint(UniqueFd listen_fd, uid_t uid, Callback on_launch);
    ~InstanceEndpoint();
    InstanceEndpoint(InstanceEndpoint const&) = delete;
    InstanceEndpoint& operator=(InstanceEndpoint const&) = delete;

    [[nodiscard]] int listen_fd() const noexcept { return m_listen.get(); }

    // Accepts every pending connection; returns the fds of the accepted
    // connections of the same user, to be watched. Others are closed at once.
    [[nodiscard]] std::vector<int> on_listen_readable();

    // Reads what is available, delivers and acknowledges complete messages.
    // Remove: the peer closed, failed or overstepped the size cap; the fd is
    // closed already.
    [[nodiscard]] Watch on_connection_readable(int fd);

    [[nodiscard]] std::size_t connection_count() const noexcept { return m_connections.size(); }

private:
    struct Connection {
        UniqueFd fd;
        std::string buffer;
        std::string activation_token;
    };

    [[nodiscard]] bool process_buffer(Connection& connection);

    UniqueFd m_listen;
    uid_t m_uid;
    Callback m_on_launch;
    std::map<int, Connection> m_connections;
};

}  // namespace uvo::instance
