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
// instance killed at that moment had not yet taken. The receiver also
// decodes the older format 1542 and acknowledges and ignores any other
// number. A message announced larger than 1 MiB drops its connection.

#include <uvo/instance/protocol.h>

#include <sys/socket.h>

namespace uvo::instance {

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

FrameHeader read_frame_header(std::string_view bytes)
{
    return { get_u32(bytes), get_u32(bytes.substr(4)) };
}

std::optional<uid_t> peer_uid(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

}  // namespace uvo::instance
