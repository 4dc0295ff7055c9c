// The first instance's receiving side, driven by the backend's guard thread
// (endpoint.h says how). It accepts only peers of the same user (a peer of
// another user is closed at once), reads frames (protocol.cpp), hands each
// decoded launch to the application, then acknowledges it; a broken or
// oversized connection is closed without delivering, and nothing stops the
// first instance.
//
// Bounds, so that peers that connect and never finish cannot starve it:
// each connection has 2 s from its acceptance to deliver (then it is closed,
// after a last read of what it sent); at most 64 wait at once, a new one
// closing the oldest; what a new connection has sent already is served as it
// is accepted. Out of descriptors (EMFILE, ENFILE), the oldest connection
// gives its descriptor to the next one; with none left, a spare descriptor
// kept open for the purpose is given up for one accept; with that gone too,
// the listening watch rests 100 ms rather than spin. A launcher whose
// connection is closed this way tries again (hand_over.cpp).

#include <uvo/instance/endpoint.h>

#include <uvo/instance/protocol.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>

namespace uvo::instance {

namespace {

// Accepts per wake-up; a level-triggered watch brings us back for the rest.
constexpr int kAcceptsPerWakeUp = 256;

UniqueFd open_spare_descriptor()
{
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

InstanceEndpoint::InstanceEndpoint(UniqueFd listen_fd, uid_t uid, Callback on_launch, EndpointLimits limits)
    : m_listen(std::move(listen_fd))
    , m_uid(uid)
    , m_on_launch(std::move(on_launch))
    , m_limits(limits)
    , m_spare(open_spare_descriptor())
{
}

InstanceEndpoint::~InstanceEndpoint() = default;

void InstanceEndpoint::close_oldest(Changes& changes)
{
    auto oldest = m_connections.begin();
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->second.deadline < oldest->second.deadline)
            oldest = it;
    }
    if (oldest == m_connections.end())
        return;
    if (oldest->second.watched)
        changes.closed.push_back(oldest->first);
    m_connections.erase(oldest);
}

void InstanceEndpoint::serve_with_spare_descriptor()
{
    // Out of descriptors with no connection of ours to give up: the spare one
    // makes room for one accept, whose launch is served if it has arrived; the
    // connection is then closed (its launcher tries again) and the spare taken
    // back.
    m_spare.reset();
    UniqueFd fd(::accept4(m_listen.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd) {
        auto const peer = peer_uid(fd.get());
        if (peer && *peer == m_uid) {
            Connection connection { std::move(fd), {}, {}, Clock::now() + m_limits.connection_deadline, false };
            (void)read_available(connection);  // closed below whatever it holds
        }
    }
    m_spare = open_spare_descriptor();
}

InstanceEndpoint::Changes InstanceEndpoint::on_listen_readable()
{
    Changes changes;
    if (!m_spare)
        m_spare = open_spare_descriptor();  // lost to another open after its last use
    for (int accepted = 0; accepted < kAcceptsPerWakeUp; ++accepted) {
        UniqueFd fd(::accept4(m_listen.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if ((errno == EMFILE || errno == ENFILE) && !m_connections.empty()) {
                close_oldest(changes);  // its descriptor is the next one's
                continue;
            }
            if ((errno == EMFILE || errno == ENFILE) && m_spare) {
                serve_with_spare_descriptor();
                continue;
            }
            changes.pause = true;  // no descriptor (or memory) to be had: rest, don't spin
            break;
        }
        auto const peer = peer_uid(fd.get());
        if (!peer || *peer != m_uid)
            continue;  // another user's process: closed unread
        if (m_connections.size() >= m_limits.max_connections)
            close_oldest(changes);
        int const raw = fd.get();
        Connection connection { std::move(fd), {}, {}, Clock::now() + m_limits.connection_deadline, false };
        // A launcher sends as soon as it has connected: its launch is usually
        // here already, and is served before anything can push it out.
        if (read_available(connection) == Watch::Keep)
            m_connections.emplace(raw, std::move(connection));
    }
    for (auto& [fd, connection] : m_connections) {
        if (!connection.watched) {
            connection.watched = true;
            changes.opened.push_back(fd);
        }
    }
    return changes;
}

InstanceEndpoint::Watch InstanceEndpoint::read_available(Connection& connection)
{
    // One read per wake-up keeps the main loop responsive; a level-triggered
    // watch brings us back for the rest.
    char chunk[64 * 1024];
    ssize_t const got = ::recv(connection.fd.get(), chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Watch::Keep;
    if (got > 0) {
        connection.buffer.append(chunk, static_cast<std::size_t>(got));
        if (process_buffer(connection))
            return Watch::Keep;
    }
    return Watch::Remove;
}

InstanceEndpoint::Watch InstanceEndpoint::on_connection_readable(int fd)
{
    auto const found = m_connections.find(fd);
    if (found == m_connections.end())
        return Watch::Remove;
    if (read_available(found->second) == Watch::Keep)
        return Watch::Keep;
    m_connections.erase(found);
    return Watch::Remove;
}

std::vector<int> InstanceEndpoint::expire(Clock::time_point now)
{
    std::vector<int> closed;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        // What arrived while the loop was busy elsewhere is still served.
        (void)read_available(it->second);  // closed below either way
        if (it->second.watched)
            closed.push_back(it->first);
        it = m_connections.erase(it);
    }
    return closed;
}

std::optional<InstanceEndpoint::Clock::time_point> InstanceEndpoint::next_deadline() const
{
    std::optional<Clock::time_point> next;
    for (auto const& [fd, connection] : m_connections) {
        if (!next || connection.deadline < *next)
            next = connection.deadline;
    }
    return next;
}

bool InstanceEndpoint::process_buffer(Connection& connection)
{
    std::size_t consumed = 0;
    std::string_view data = connection.buffer;
    while (data.size() - consumed >= kFrameHeaderBytes) {
        std::string_view const rest = data.substr(consumed);
        auto const [number, length] = read_frame_header(rest);
        if (length > kMaxMessageBytes)
            return false;
        if (rest.size() - kFrameHeaderBytes < length)
            break;
        std::string_view const payload = rest.substr(kFrameHeaderBytes, length);
        if (number == kActivationTokenMessage) {
            connection.activation_token = std::string(payload);
        } else if (auto launch = core::decode_launch_forward(number, payload)) {
            ForwardedLaunch forwarded { std::move(*launch), std::move(connection.activation_token) };
            connection.activation_token.clear();
            m_on_launch(forwarded);
        }
        // Only once the launch is in the application's hands: a first
        // instance killed before this line leaves the launcher unanswered,
        // and it goes back to the lock instead of ending with its launch lost.
        bool const acknowledged = ::send(connection.fd.get(), &kAcknowledgement, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
        consumed += kFrameHeaderBytes + length;
        if (!acknowledged)
            return false;  // gone, or not reading its acknowledgements
    }
    connection.buffer.erase(0, consumed);
    return true;
}

}  // namespace uvo::instance
