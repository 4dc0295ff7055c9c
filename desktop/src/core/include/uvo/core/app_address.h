#pragma once

// The app address: the UVO_APP_URL build text parsed as an absolute URL, and
// the values derived from it. The application parses it once, at start.

#include <string>
#include <string_view>

#include <uvo/base/error.h>
#include <uvo/url/url.h>

namespace uvo::core {

// The path of the web app's desktop sign-in page.
inline constexpr std::string_view kSignInPath = "/connexion-bureau";

// Parses the build text with no base; the error carries the parser's reason.
[[nodiscard]] Result<url::Url> parse_app_url(std::string_view build_text);

// The ASCII serialisation of the address's origin: "scheme://host[:port]"
// (port only when not the default), "null" for an opaque origin.
[[nodiscard]] std::string origin_text(url::Url const& address);

// Whether `target` is of the app's origin: the URL Standard's origin, so a
// blob: address counts by the origin it was made in, and an opaque origin
// (data:, about:blank, a file) is of none. The one rule of every "the app's
// own page" decision: navigations, new windows, error pages, downloads and
// permission questions.
[[nodiscard]] bool is_app_origin(url::Url const& app_address, url::Url const& target);

// The app address resolved against "/connexion-bureau" (path replaced, query
// and fragment dropped), with the query set to the single pair code=`code`,
// form-urlencoded. Fails when the address cannot serve as a base.
[[nodiscard]] Result<url::Url> sign_in_address(url::Url const& app_address, std::string_view code);

}  // namespace uvo::core
