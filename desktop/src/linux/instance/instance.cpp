// Single instance on Linux.
//
// Where things live. A private folder of the user, created 0700 when missing;
// a folder that is a symbolic link, belongs to someone else or grants any
// group or other permission is refused, since whoever controls it could
// impersonate the running instance. It holds:
//  - <identifier>-sim, the instance lock: a plain file held with flock
//    (LOCK_EX | LOCK_NB) for the first instance's whole life. The kernel drops
//    the lock when the process dies, however it dies, so a crash never leaves
//    a stale lock. The fd is close-on-exec: children never inherit the lock.
//  - <identifier>-sic, the hand-over endpoint, a Unix stream socket, or a
//    symbolic link to it. Only the lock holder touches it: it removes what an
//    earlier instance left and makes a new one.
// With $XDG_RUNTIME_DIR (absolute), the folder is $XDG_RUNTIME_DIR/<identifier>
// and the socket sits in it. Without, a fixed name under /tmp would be
// anyone's to take first (a folder of another user there would stop the app
// for good), so the folder is <cache>/<identifier>/instance in the user's own
// cache folder ($XDG_CACHE_HOME, else ~/.cache), where only the user creates
// anything, and the socket lives in a fresh mkdtemp folder
// /tmp/<identifier>-XXXXXX (socket paths must be short; a home folder may sit
// on a file system without sockets). The link names it; a second launch
// follows the link only into a folder of that pattern that is the user's own
// (owner, no group or other permission, not a link). The socket folder goes at
// a normal end; a killed instance's is removed by the next first instance.
// Without a cache folder either (no HOME, no password entry), the last resort
// is the old /tmp/<identifier>-<uid>.
//
// What is sent. A second launch connects, checks with SO_PEERCRED that the
// listener runs as the same user, and sends frames: u32 message number, u32
// payload length, payload, little-endian. First the desktop's activation
// token as message 1544 when XDG_ACTIVATION_TOKEN (else DESKTOP_STARTUP_ID) is
// set, so the first instance may take the focus; then LaunchForward as
// message 1543 (working directory, NUL + each argument). The first instance
// answers every complete message with one byte, sent as soon as the message
// is whole and handed on to the application (the backend's guard thread
// posts it to the main thread), before the application acts on it: a second
// launch (a browser handing over a link, say) ends while the window comes
// forward, not after, and an acknowledged launch is never one that a first
// instance killed at that moment had not yet taken. The receiver
// also decodes the older format 1542 and acknowledges and ignores any other
// number. A message announced larger than 1 MiB drops its connection.
//
// Time-outs. Two launches at once: exactly one gets the lock; the other tries
// to connect 40 times, 25 ms apart (about one second), trying the lock again
// between attempts so that it takes over from an instance that has just died.
// It then waits at most 10 s for the acknowledgement of its LaunchForward.
//
// A first instance that dies under a second launch's feet (killed while it
// reads the hand-over, or dying as the launch connects: the connection is
// reset or closed before any acknowledgement) does not lose the launch: the
// launch goes back to the lock and becomes the first instance once the
// kernel has released it, or hands over to whoever took it. Up to 10 rounds,
// all within the 10 s of the first connection.
//
// On each failure. The folder, the lock file or the endpoint cannot be set
// up: claim_instance returns the error and the launcher stops with it, since
// it could not keep the rule. No endpoint within the attempts while the lock
// stays held, a peer of another user, a failed send, no acknowledgement
// within the time-out from a peer still there: the second launch ends with
// status 0 and the launch is lost; nothing is shown. On the receiving side a
// peer of another user is closed at once, a broken or oversized connection is
// closed without delivering, and nothing stops the first instance.
//
// Bounds of the receiving side, so that peers that connect and never finish
// cannot starve it: each connection has 2 s from its acceptance to deliver
// (then it is closed, after a last read of what it sent); at most 64 wait at
// once, a new one closing the oldest; what a new connection has sent already
// is served as it is accepted. Out of descriptors (EMFILE, ENFILE), the
// oldest connection gives its descriptor to the next one; with none left, a
// spare descriptor kept open for the purpose is given up for one accept; with
// that gone too, the listening watch rests 100 ms rather than spin. A
// launcher whose connection is closed this way tries again (above).

#include <uvo/instance/instance.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace uvo::instance {

void UniqueFd::reset(int fd) noexcept
{
    if (m_fd >= 0)
        (void)::close(m_fd);  // nothing to do about a failed close
    m_fd = fd;
}

namespace {

void put_u32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(std::string_view in)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    return value;
}

std::optional<uid_t> peer_uid(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

[[nodiscard]] Result<sockaddr_un> socket_address(std::string const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return fail("chemin du point de rendez-vous trop long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

constexpr char kEndpointSuffix[] = "-sic";

// Creates each missing folder of `path` below an existing one, 0700.
[[nodiscard]] Result<> make_folders(std::string const& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string const prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(Error::from_errno("dossier " + prefix));
        if (slash == std::string::npos)
            return {};
    }
}

// A folder of this user that no one else may enter: no link, owned by `uid`,
// no group or other permission. `fd` is open on it.
[[nodiscard]] Result<> check_private(int fd, std::string const& folder, uid_t uid, bool fix_mode)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(Error::from_errno("dossier " + folder));
    if (status.st_uid != uid)
        return fail("dossier " + folder + ": appartient à un autre utilisateur");
    if (fix_mode && (status.st_mode & 07777) != 0700) {
        // The umask may have taken bits away; never adds any.
        if (::fchmod(fd, 0700) != 0)
            return std::unexpected(Error::from_errno("dossier " + folder));
        status.st_mode = (status.st_mode & ~07777) | 0700;
    }
    if ((status.st_mode & 077) != 0)
        return fail("dossier " + folder + ": accessible à d'autres utilisateurs");
    return {};
}

[[nodiscard]] Result<UniqueFd> open_folder(std::string const& folder)
{
    // O_NOFOLLOW refuses a link in the last component; the checks are made
    // on the folder actually opened.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP || errno == ENOTDIR)
            return fail("dossier " + folder + ": n'est pas un dossier (lien refusé)");
        return std::unexpected(Error::from_errno("dossier " + folder));
    }
    return fd;
}

std::string socket_folder_prefix(GuardConfig const& config)
{
    return config.fallback_parent + "/" + config.identifier + "-";
}

// The socket a rendezvous link names, when it is one the first instance can
// have made: <fallback_parent>/<identifier>-XXXXXX/<identifier>-sic, in a
// private folder of the user. Empty otherwise.
std::string linked_socket(GuardConfig const& config, std::string const& link)
{
    char target[PATH_MAX];
    ssize_t const length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    std::string const path(target, static_cast<std::size_t>(length));
    std::string const prefix = socket_folder_prefix(config);
    std::string const name = "/" + config.identifier + kEndpointSuffix;
    if (!path.starts_with(prefix) || !path.ends_with(name))
        return {};
    std::string const folder = path.substr(0, path.size() - name.size());
    std::string const random = folder.substr(prefix.size());
    if (random.size() != 6 || random.find('/') != std::string::npos)
        return {};
    auto fd = open_folder(folder);
    if (!fd || !check_private(fd->get(), folder, config.uid, false))
        return {};  // gone, or not this user's own: never talked to
    return path;
}

// Removes the socket folder of an earlier instance, once it is known to be
// ours; what else it may hold stays.
void remove_socket_folder(std::string const& socket)
{
    std::string const folder = socket.substr(0, socket.rfind('/'));
    (void)::unlink(socket.c_str());  // already gone: nothing to do
    (void)::rmdir(folder.c_str());   // not empty: left as it is
}

enum class LockState { Taken, Busy };

[[nodiscard]] Result<LockState> try_lock(int fd)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return LockState::Taken;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return LockState::Busy;
        return std::unexpected(Error::from_errno("verrou d'instance"));
    }
}

[[nodiscard]] Result<UniqueFd> listen_at(std::string const& path)
{
    auto address = socket_address(path);
    if (!address)
        return std::unexpected(address.error());
    // Only the lock holder gets here, so whatever socket file is left belongs
    // to an instance that has ended.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(Error::from_errno("suppression de " + path));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return std::unexpected(Error::from_errno("socket"));
    if (::bind(fd.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof *address) != 0)
        return std::unexpected(Error::from_errno("bind " + path));
    if (::listen(fd.get(), SOMAXCONN) != 0)
        return std::unexpected(Error::from_errno("listen " + path));
    return fd;
}

enum class ConnectState { Connected, Absent, PeerRefused };

ConnectState try_connect(sockaddr_un const& address, uid_t uid, UniqueFd& out)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return ConnectState::Absent;
    int result;
    do
        result = ::connect(fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return ConnectState::Absent;
    auto const peer = peer_uid(fd.get());
    if (!peer || *peer != uid)
        return ConnectState::PeerRefused;
    out = std::move(fd);
    return ConnectState::Connected;
}

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline)
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry { fd, events, 0 };
        int const ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

namespace {

// $XDG_CACHE_HOME when absolute, else ~/.cache from $HOME or the password
// database; empty when none is known.
std::string user_cache_folder(uid_t uid)
{
    char const* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return cache;
    char const* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.cache";
    std::vector<char> buffer(16 * 1024);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::string(found->pw_dir) + "/.cache";
    return {};
}

}  // namespace

std::string frame_message(std::uint32_t number, std::string_view payload)
{
    std::string out;
    out.reserve(kFrameHeaderBytes + payload.size());
    put_u32(out, number);
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

GuardConfig config_from_environment(std::string_view identifier)
{
    GuardConfig config;
    config.identifier = std::string(identifier);
    config.uid = ::getuid();
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"))
        config.runtime_dir = runtime;
    config.cache_home = user_cache_folder(config.uid);
    char const* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (token == nullptr || *token == '\0')
        token = std::getenv("DESKTOP_STARTUP_ID");
    if (token != nullptr)
        config.activation_token = token;
    return config;
}

Result<InstancePaths> prepare_private_folder(GuardConfig const& config)
{
    InstancePaths paths;
    bool created = false;
    if (!config.runtime_dir.empty() && config.runtime_dir.front() == '/') {
        paths.folder = config.runtime_dir + "/" + config.identifier;
        created = ::mkdir(paths.folder.c_str(), 0700) == 0;
        if (!created && errno != EEXIST)
            return std::unexpected(Error::from_errno("dossier " + paths.folder));
    } else if (!config.cache_home.empty() && config.cache_home.front() == '/') {
        // Only this user can create a folder in their own cache folder; a
        // fixed name under /tmp could be taken first by anyone.
        paths.folder = config.cache_home + "/" + config.identifier + "/instance";
        paths.linked = true;
        if (::mkdir(paths.folder.c_str(), 0700) == 0) {
            created = true;
        } else if (errno == ENOENT) {
            auto made = make_folders(paths.folder);
            if (!made)
                return std::unexpected(made.error());
            created = true;
        } else if (errno != EEXIST) {
            return std::unexpected(Error::from_errno("dossier " + paths.folder));
        }
    } else {
        paths.folder = config.fallback_parent + "/" + config.identifier + "-" + std::to_string(config.uid);
        created = ::mkdir(paths.folder.c_str(), 0700) == 0;
        if (!created && errno != EEXIST)
            return std::unexpected(Error::from_errno("dossier " + paths.folder));
    }
    auto fd = open_folder(paths.folder);
    if (!fd)
        return std::unexpected(fd.error());
    auto checked = check_private(fd->get(), paths.folder, config.uid, created);
    if (!checked)
        return std::unexpected(checked.error());
    paths.lock = paths.folder + "/" + config.identifier + "-sim";
    paths.rendezvous = paths.folder + "/" + config.identifier + kEndpointSuffix;
    if (!paths.linked)
        paths.endpoint = paths.rendezvous;
    return paths;
}

namespace {

// The lock holder's endpoint behind a link: a fresh private folder for the
// socket, then the link replaced in one step. The folder of the instance
// before, if the link still names one of ours, goes.
[[nodiscard]] Result<UniqueFd> listen_linked(GuardConfig const& config, InstancePaths& paths)
{
    std::string const previous = linked_socket(config, paths.rendezvous);
    if (!previous.empty())
        remove_socket_folder(previous);
    std::string folder = socket_folder_prefix(config) + "XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return std::unexpected(Error::from_errno("dossier " + folder));
    paths.endpoint = folder + "/" + config.identifier + kEndpointSuffix;
    auto listen = listen_at(paths.endpoint);
    if (!listen) {
        (void)::rmdir(folder.c_str());  // nothing was made in it
        return std::unexpected(listen.error());
    }
    std::string const fresh_link = paths.rendezvous + ".nouveau";
    (void)::unlink(fresh_link.c_str());  // left by an instance that died here, or none
    if (::symlink(paths.endpoint.c_str(), fresh_link.c_str()) != 0 || ::rename(fresh_link.c_str(), paths.rendezvous.c_str()) != 0) {
        auto error = Error::from_errno("lien " + paths.rendezvous);
        (void)::unlink(fresh_link.c_str());  // may not exist
        remove_socket_folder(paths.endpoint);
        return std::unexpected(std::move(error));
    }
    return listen;
}

}  // namespace

Result<Claim> claim_instance(GuardConfig const& config)
{
    auto paths = prepare_private_folder(config);
    if (!paths)
        return std::unexpected(paths.error());
    std::optional<sockaddr_un> direct;
    if (!paths->linked) {
        auto address = socket_address(paths->endpoint);
        if (!address)
            return std::unexpected(address.error());
        direct = *address;
    }
    UniqueFd lock(::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock)
        return std::unexpected(Error::from_errno("verrou " + paths->lock));

    SecondLaunch second;
    second.reason = "aucune instance n'a répondu";
    for (int attempt = 0; attempt < config.connect_attempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(config.connect_interval);
        auto const state = try_lock(lock.get());
        if (!state)
            return std::unexpected(state.error());
        if (*state == LockState::Taken) {
            auto listen = paths->linked ? listen_linked(config, *paths) : listen_at(paths->endpoint);
            if (!listen)
                return std::unexpected(listen.error());
            return FirstInstance { std::move(lock), std::move(*listen), std::move(*paths) };
        }
        // Behind a link, the socket is looked up again at every attempt: an
        // instance that takes over makes a new one.
        std::optional<sockaddr_un> address = direct;
        if (paths->linked) {
            if (auto const socket = linked_socket(config, paths->rendezvous); !socket.empty()) {
                if (auto resolved = socket_address(socket))
                    address = *resolved;
            }
        }
        if (!address)
            continue;  // no link yet: the instance is still setting up
        switch (try_connect(*address, config.uid, second.connection)) {
        case ConnectState::Connected:
            second.reason.clear();
            return second;
        case ConnectState::PeerRefused:
            second.reason = "l'instance en cours appartient à un autre utilisateur";
            return second;
        case ConnectState::Absent:
            break;
        }
    }
    return second;
}

namespace {

bool peer_went_away(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

ForwardOutcome forward_until(GuardConfig const& config, UniqueFd const& connection, std::string_view payload, Clock::time_point deadline)
{
    if (!connection)
        return ForwardOutcome::NotConnected;
    int const fd = connection.get();
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return ForwardOutcome::SendFailed;

    std::string out;
    std::size_t expected_acks = 1;
    if (!config.activation_token.empty()) {
        out = frame_message(kActivationTokenMessage, config.activation_token);
        expected_acks = 2;
    }
    out += frame_message(core::kLaunchForwardFormat, payload);

    std::string_view left = out;
    while (!left.empty()) {
        ssize_t const sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            left.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_for(fd, POLLOUT, deadline))
                continue;
            return ForwardOutcome::NoAcknowledgement;
        }
        return sent < 0 && peer_went_away(errno) ? ForwardOutcome::PeerGone : ForwardOutcome::SendFailed;
    }

    // The last byte acknowledges the LaunchForward; an earlier one the token.
    std::size_t received = 0;
    while (received < expected_acks) {
        char buffer[8];
        ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            received += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0 || peer_went_away(errno))
            return ForwardOutcome::PeerGone;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN, deadline))
            continue;
        return ForwardOutcome::NoAcknowledgement;
    }
    return ForwardOutcome::Acknowledged;
}

}  // namespace

void remove_linked_endpoint(FirstInstance const& first)
{
    if (!first.paths.linked || first.paths.endpoint.empty())
        return;
    (void)::unlink(first.paths.rendezvous.c_str());  // a missing link is as good
    remove_socket_folder(first.paths.endpoint);
}

ForwardOutcome forward_launch(GuardConfig const& config, UniqueFd const& connection, std::string_view payload)
{
    return forward_until(config, connection, payload, Clock::now() + config.ack_timeout);
}

Result<LaunchClaim> claim_or_hand_over(GuardConfig const& config, std::string_view payload)
{
    std::optional<Clock::time_point> deadline;  // from the first connection on
    HandedOver ended;
    for (int round = 0; round < kHandOverRounds; ++round) {
        auto claim = claim_instance(config);
        if (!claim)
            return std::unexpected(claim.error());
        if (auto* first = std::get_if<FirstInstance>(&*claim))
            return LaunchClaim { std::move(*first) };
        auto& second = std::get<SecondLaunch>(*claim);
        if (!second.connection) {
            // Nobody answers while the lock is held, or the peer is someone else's.
            ended.reason = std::move(second.reason);
            ended.outcome = ForwardOutcome::NotConnected;
            return LaunchClaim { std::move(ended) };
        }
        if (!deadline)
            deadline = Clock::now() + config.ack_timeout;
        ended.outcome = forward_until(config, second.connection, payload, *deadline);
        if (ended.outcome != ForwardOutcome::PeerGone)
            return LaunchClaim { std::move(ended) };
        // Gone before answering: its lock is free now or soon, or another
        // instance took over; the next round finds out which.
    }
    return LaunchClaim { std::move(ended) };
}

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
        std::uint32_t const number = get_u32(rest);
        std::uint32_t const length = get_u32(rest.substr(4));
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
