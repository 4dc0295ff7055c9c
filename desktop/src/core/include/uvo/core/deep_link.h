#pragma once

// Links of the application's URL scheme: the recognition of a link on a
// command line, the set-up order, and the translation of a link into an
// action (the desktop sign-in hand-off, or bringing the window forward).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/shell/error.h>
#include <uvo/shell/shell.h>
#include <uvo/url/url.h>

namespace uvo::core {

inline constexpr std::string_view kLinkScheme = "uvo";
inline constexpr std::string_view kSignInHost = "auth";
inline constexpr std::size_t kMinCodeLength = 8;
inline constexpr std::size_t kMaxCodeLength = 200;

// A link when the list is exactly the executable path and one argument that
// parses as an absolute URL of one of `schemes`; nullopt otherwise.
[[nodiscard]] std::optional<url::Url> recognise_link(std::vector<std::string> const& args, std::span<std::string_view const> schemes);

// 8 to 200 characters, each an ASCII letter, digit, "-", ".", "_" or "~".
[[nodiscard]] bool is_valid_sign_in_code(std::string_view code);

// Acts on one link: an "auth" link with a valid first "code" navigates the
// main window to the sign-in address and brings it forward; another host
// only brings it forward; anything else does nothing.
void handle_deep_link(shell::App& app, url::Url const& link);

// The last set-up step: register the schemes (outcome ignored), subscribe
// handle_deep_link, then handle the current links once.
void set_up_deep_links(shell::App& app);

// The platform-neutral part of a URL-scheme service: recognition, the current
// link and delivery. A backend's UrlSchemeService is a LinkHub plus its own
// register_schemes().
class LinkHub {
public:
    // Recognises the process's own command line (`own_args`) at once.
    LinkHub(std::vector<std::string> schemes, std::vector<std::string> const& own_args);

    void subscribe(shell::LinkSubscriber subscriber);
    // The current link as a list of one, or an empty list.
    [[nodiscard]] Result<std::vector<url::Url>> current_links();
    // Recognises a forwarded command line; a link becomes the current link and
    // is delivered to every subscriber. Anything else is ignored.
    void hand_over(std::vector<std::string> const& args);

private:
    std::vector<std::string> m_schemes;
    std::vector<url::Url> m_current;
    std::vector<shell::LinkSubscriber> m_subscribers;
};

}  // namespace uvo::core
