// The endpoint's socket. Only the lock holder makes it: it removes what an
// earlier instance left (a socket file, or behind a link the socket folder
// the link still names) and makes a new one. With a runtime folder the
// socket is <folder>/<identifier>-sic. Behind a link (no runtime folder), the
// socket goes into a fresh mkdtemp folder /tmp/<identifier>-XXXXXX and the
// link <folder>/<identifier>-sic is replaced in one step (a new link, then
// rename); a second launch follows the link only into a folder of that
// pattern that is the user's own (owner, no group or other permission, not a
// link), and looks it up again at every attempt, since an instance that takes
// over makes a new one. The socket folder goes at a normal end; a killed
// instance's is removed by the next first instance. A listener of another
// user is never talked to (SO_PEERCRED).

#include <uvo/instance/rendezvous.h>

#include <uvo/instance/protocol.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace uvo::instance {

namespace {

std::string socket_folder_prefix(GuardConfig const& config)
{
    return config.fallback_parent + "/" + config.identifier + "-";
}

// Removes the socket folder of an earlier instance, once it is known to be
// ours; what else it may hold stays.
void remove_socket_folder(std::string const& socket)
{
    std::string const folder = socket.substr(0, socket.rfind('/'));
    (void)::unlink(socket.c_str());  // already gone: nothing to do
    (void)::rmdir(folder.c_str());   // not empty: left as it is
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

Result<sockaddr_un> socket_address(std::string const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return fail("chemin du point de rendez-vous trop long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

Result<UniqueFd> listen_endpoint(GuardConfig const& config, InstancePaths& paths)
{
    return paths.linked ? listen_linked(config, paths) : listen_at(paths.endpoint);
}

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
    if (!is_private_folder_of(folder, config.uid))
        return {};  // gone, or not this user's own: never talked to
    return path;
}

ConnectState connect_endpoint(sockaddr_un const& address, uid_t uid, UniqueFd& out)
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

void remove_linked_endpoint(InstancePaths const& paths)
{
    if (!paths.linked || paths.endpoint.empty())
        return;
    (void)::unlink(paths.rendezvous.c_str());  // a missing link is as good
    remove_socket_folder(paths.endpoint);
}

}  // namespace uvo::instance
