#pragma once

// What a second launch and the first instance say to each other over the
// endpoint's Unix stream socket (how it is found: paths.h). Frames: u32
// message number, u32 payload length, payload; both numbers little-endian.
// Every complete message is answered by one byte. Both sides talk only to a
// peer of the same user (SO_PEERCRED).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace uvo::instance {

inline constexpr std::uint32_t kActivationTokenMessage = 1544;  // payload: the token, for the next LaunchForward
inline constexpr std::size_t kMaxMessageBytes = std::size_t { 1 } << 20;
inline constexpr std::size_t kFrameHeaderBytes = 8;
inline constexpr char kAcknowledgement = '\x06';

[[nodiscard]] std::string frame_message(std::uint32_t number, std::string_view payload);

struct FrameHeader {
    std::uint32_t number;
    std::uint32_t length;  // of the payload that follows
};

// The header at the start of `bytes`, which holds at least kFrameHeaderBytes.
[[nodiscard]] FrameHeader read_frame_header(std::string_view bytes);

// The user the process at the other end of a connected socket runs as.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd);

}  // namespace uvo::instance
