#pragma once

// Links of the application's URL scheme: the recognition of a link on a
// command line and the translation of a link into an action (the desktop
// sign-in hand-off, or bringing the window forward).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/shell/app.h>
#include <uvo/url/url.h>

namespace uvo::core {

inline constexpr std::string_view kLinkScheme = "uvo";
inline constexpr std::string_view kSignInHost = "auth";
inline constexpr std::size_t kMinCodeLength = 8;
inline constexpr std::size_t kMaxCodeLength = 200;

// A link when the list is exactly the executable path and one argument that
// parses as an absolute URL of one of `schemes`; nullopt otherwise. So the
// startup flag is never a link, and a link beside any other argument is none.
[[nodiscard]] std::optional<url::Url> recognise_link(std::vector<std::string> const& args, std::vector<std::string> const& schemes);

// 8 to 200 characters, each an ASCII letter, digit, "-", ".", "_" or "~".
[[nodiscard]] bool is_valid_sign_in_code(std::string_view code);

// Whether acting on a link also brings the window forward. A forwarded
// launch brings it forward once itself, link or not.
enum class BringForward : std::uint8_t {
    AsTheLinkSays,
    Never,
};

// Acts on one link: an "auth" link with a valid first "code" navigates the
// main window to the sign-in address under `app_address` and brings it
// forward; another host only brings it forward; an "auth" link without a
// valid code, or another scheme, does nothing.
void handle_deep_link(shell::App& app, url::Url const& app_address, url::Url const& link, BringForward bring = BringForward::AsTheLinkSays);

}  // namespace uvo::core
