#pragma once

// LaunchForward: what a second launch hands to the running instance, its
// working directory and its command line, executable path first.
//
// Payload of format 1543: UTF-8 text, no terminator. The working directory,
// then for every argument one NUL byte followed by the argument. Text that is
// not valid UTF-8 is sent with each invalid sequence replaced by U+FFFD; a
// working directory that cannot be read is sent as empty text.
//
// The older format 1542 is only received: the text up to the first NUL (or
// the end), pieces separated by "|". It cannot carry an argument holding "|".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvo::core {

struct LaunchForward {
    std::string working_directory;
    std::vector<std::string> args;  // executable path first

    bool operator==(LaunchForward const&) const = default;
};

inline constexpr std::uint32_t kLaunchForwardFormat = 1543;
inline constexpr std::uint32_t kLaunchForwardLegacyFormat = 1542;

// The payload of format 1543; never fails.
[[nodiscard]] std::string encode_launch_forward(std::string_view working_directory, std::vector<std::string> const& args);

// Splits a payload of format 1543 or 1542 at its separators, keeping empty
// pieces: the first piece is the working directory, the rest the arguments.
// An empty payload gives an empty directory and no arguments. Invalid UTF-8
// is replaced by U+FFFD. nullopt for any other format number.
[[nodiscard]] std::optional<LaunchForward> decode_launch_forward(std::uint32_t format, std::string_view payload);

}  // namespace uvo::core
