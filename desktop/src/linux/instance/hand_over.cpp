// A second launch's hand-over. Connected to the first instance (claim.cpp),
// it sends the activation token, if any, then its LaunchForward (frames:
// protocol.cpp) and waits at most 10 s from its first connection for the
// acknowledgement of the latter.
//
// A first instance that dies under a second launch's feet (killed while it
// reads the hand-over, or dying as the launch connects: the connection is
// reset or closed before any acknowledgement) does not lose the launch: the
// launch goes back to the lock and becomes the first instance once the
// kernel has released it, or hands over to whoever took it. Up to 10 rounds,
// all within the 10 s of the first connection.
//
// On each failure. No endpoint within the attempts while the lock stays
// held, a peer of another user, a failed send, no acknowledgement within the
// time-out from a peer still there: the second launch ends with status 0 and
// the launch is lost; nothing is shown.

#include <uvo/instance/hand_over.h>

#include <uvo/core/launch_forward.h>
#include <uvo/instance/protocol.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace uvo::instance {

namespace {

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

}  // namespace uvo::instance
