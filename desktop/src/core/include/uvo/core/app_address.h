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

// The two "of the app" tests; each rule says which it means.
//
// same_scheme_host_port_as_app: the navigation policy's app-origin test, on
// the address itself: its scheme byte for byte the app address's, its host
// too (both absent, or both present with byte-equal serialisations) and its
// effective port (explicit, else the scheme's default, else none; none
// equals only none). User, password, path, query and fragment play no part.
// A blob: address is of the blob scheme, so never the app's: loaded at the
// top level it would replace the app with a document the page made.
[[nodiscard]] bool same_scheme_host_port_as_app(url::Url const& app_address, url::Url const& target);

// same_origin_as_app: the URL Standard's origin, for what the app's page
// makes or asks rather than where a window goes: a blob: address counts by
// the origin it was made in, and an opaque origin (data:, about:blank, a
// file, any non-special scheme) is of none. Downloads and permission
// questions decide by it.
[[nodiscard]] bool same_origin_as_app(url::Url const& app_address, url::Url const& target);

// The app address resolved against "/connexion-bureau" (path replaced, query
// and fragment dropped), with the query set to the single pair code=`code`,
// form-urlencoded. Fails when the address cannot serve as a base.
[[nodiscard]] Result<url::Url> sign_in_address(url::Url const& app_address, std::string_view code);

}  // namespace uvo::core
