// The first instance's reading of frames from a connection, through the real
// endpoint on a real Unix socket. The input: a flags byte (bit 0: the peer
// closes at the end, else it goes silent until its deadline), a count of cuts
// (low four bits) and that many 16-bit cut offsets, then the bytes the peer
// sends, cut there into separate writes, each read by the endpoint before the
// next. Checked against the frames the bytes hold: every complete frame is
// acknowledged once, a launch is delivered whole, once and in order with the
// activation token sent before it on that connection, and never from a frame
// cut short by the end; the connection is closed exactly when a header
// announces more than the size cap, nothing after that is taken, and it
// stays open otherwise until the peer closes or its deadline passes.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <uvo/instance/endpoint.h>
#include <uvo/instance/protocol.h>

#include "harness.h"

namespace {

using uvo::fuzz::check;
using uvo::instance::ForwardedLaunch;
using uvo::instance::InstanceEndpoint;
using uvo::instance::UniqueFd;

// What the bytes hold, frame by frame, as the protocol defines them.
struct Expected {
    std::vector<ForwardedLaunch> launches;
    std::size_t acknowledgements = 0;
    // The offset at which a header announcing too much is complete: the
    // connection must close on the write that brings it; none: it must not.
    std::optional<std::size_t> oversized_header_end;
};

Expected frames_of(std::string_view stream)
{
    Expected out;
    std::string token;
    std::size_t at = 0;
    while (stream.size() - at >= uvo::instance::kFrameHeaderBytes) {
        auto const [number, length] = uvo::instance::read_frame_header(stream.substr(at));
        if (length > uvo::instance::kMaxMessageBytes) {
            out.oversized_header_end = at + uvo::instance::kFrameHeaderBytes;
            break;
        }
        if (stream.size() - at - uvo::instance::kFrameHeaderBytes < length)
            break;
        auto const payload = stream.substr(at + uvo::instance::kFrameHeaderBytes, length);
        if (number == uvo::instance::kActivationTokenMessage) {
            token = std::string(payload);
        } else if (auto launch = uvo::core::decode_launch_forward(number, payload)) {
            out.launches.push_back({ std::move(*launch), std::move(token) });
            token.clear();
        }
        ++out.acknowledgements;
        at += uvo::instance::kFrameHeaderBytes + length;
    }
    return out;
}

// A listening socket under an abstract name the kernel picks, and a peer
// connected to it.
std::pair<UniqueFd, UniqueFd> listener_and_peer()
{
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    check(listener && ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)) == 0);
    socklen_t length = sizeof address;
    check(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0 && ::listen(listener.get(), 4) == 0);
    UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    check(peer && ::connect(peer.get(), reinterpret_cast<sockaddr*>(&address), length) == 0);
    return { std::move(listener), std::move(peer) };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // One read of the endpoint takes up to 64 KiB: a write of more would be
    // read in pieces the input did not choose.
    if (size < 2 || size > 60000)
        return 0;
    bool const peer_closes = (data[0] & 1) != 0;
    std::size_t const cut_count = data[1] & 0x0F;
    std::size_t at = 2;
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < cut_count && at + 2 <= size; ++i, at += 2)
        cuts.push_back(data[at] | (std::size_t { data[at + 1] } << 8));
    std::string_view const stream(reinterpret_cast<char const*>(data + at), size - at);
    for (auto& cut : cuts)
        cut %= stream.size() + 1;
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(stream.size());

    auto [listener, peer] = listener_and_peer();
    std::vector<ForwardedLaunch> delivered;
    InstanceEndpoint endpoint(std::move(listener), ::getuid(), [&](ForwardedLaunch const& launch) { delivered.push_back(launch); });
    auto const changes = endpoint.on_listen_readable();
    check(changes.opened.size() == 1 && changes.closed.empty() && !changes.pause && endpoint.connection_count() == 1);
    int const connection = changes.opened.front();

    Expected const expected = frames_of(stream);
    // Each acknowledgement waits in the socket's send buffer until the peer
    // reads it, and one the buffer cannot take closes the connection (a peer
    // that does not read its answers): a launcher sends two frames, a few
    // dozen stay well within the buffer.
    if (expected.acknowledgements > 64)
        return 0;
    bool closed = false;
    std::size_t sent = 0;
    for (std::size_t const cut : cuts) {
        if (cut == sent)
            continue;
        check(::send(peer.get(), stream.data() + sent, cut - sent, MSG_NOSIGNAL) == static_cast<ssize_t>(cut - sent));
        sent = cut;
        closed = endpoint.on_connection_readable(connection) == InstanceEndpoint::Watch::Remove;
        bool const oversized_arrived = expected.oversized_header_end && *expected.oversized_header_end <= sent;
        check(closed == oversized_arrived);
        if (closed)
            break;
    }
    if (!closed) {
        if (peer_closes) {
            check(::shutdown(peer.get(), SHUT_WR) == 0);
            check(endpoint.on_connection_readable(connection) == InstanceEndpoint::Watch::Remove);
        } else {
            auto const expired = endpoint.expire(InstanceEndpoint::Clock::time_point::max());
            check(expired.size() == 1 && expired.front() == connection);
        }
    }
    check(endpoint.connection_count() == 0);

    check(delivered.size() == expected.launches.size());
    for (std::size_t i = 0; i < delivered.size(); ++i)
        check(delivered[i].launch == expected.launches[i].launch && delivered[i].activation_token == expected.launches[i].activation_token);
    // One acknowledgement per complete frame, then the end of the connection.
    std::string answers(expected.acknowledgements + 1, '\0');
    ssize_t const got = ::recv(peer.get(), answers.data(), answers.size(), 0);
    check(got == static_cast<ssize_t>(expected.acknowledgements));
    check(answers.substr(0, expected.acknowledgements) == std::string(expected.acknowledgements, uvo::instance::kAcknowledgement));
    check(::recv(peer.get(), answers.data(), 1, 0) == 0);
    return 0;
}
