// The instance lock: <identifier>-sim in the private folder (paths.cpp), a
// plain file held with flock (LOCK_EX | LOCK_NB) for the first instance's
// whole life. The kernel drops the lock when the process dies, however it
// dies, so a crash never leaves a stale lock. The fd is close-on-exec:
// children never inherit the lock. Whoever holds it is the first instance and
// makes the endpoint (rendezvous.cpp).
//
// Two launches at once: exactly one gets the lock; the other tries to
// connect 40 times, 25 ms apart (about one second), trying the lock again
// between attempts so that it takes over from an instance that has just died.
//
// On each failure. The folder, the lock file or the endpoint cannot be set
// up: claim_instance returns the error and the launcher stops with it, since
// it could not keep the rule. No endpoint within the attempts while the lock
// stays held, or a peer of another user: a second launch without a
// connection, and `reason` says why.

#include <uvo/instance/claim.h>

#include <uvo/instance/rendezvous.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <thread>

namespace uvo::instance {

namespace {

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
            auto listen = listen_endpoint(config, *paths);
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
        switch (connect_endpoint(*address, config.uid, second.connection)) {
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

}  // namespace uvo::instance
