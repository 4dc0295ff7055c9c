#pragma once

// The main window's navigation policy: the app origin stays in the window,
// web, mail and phone addresses elsewhere go to the system opener, everything
// else is refused.

#include <uvo/shell/shell.h>
#include <uvo/url/url.h>

namespace uvo::core {

// Pure. The first matching test decides:
// 1. the whole serialised target is exactly "about:blank": Stay;
// 2. same scheme, same host (both absent or byte-equal) and same effective
//    port as the app address: Stay;
// 3. scheme "http", "https", "mailto" or "tel": OpenOutside with the target's
//    full serialisation;
// 4. anything else: Refuse.
[[nodiscard]] shell::NavigationDecision allow_navigation(url::Url const& app_address, url::Url const& target);

// Carries a decision out: OpenOutside hands the text to app.opener() (errors
// discarded). Returns true only for Stay, meaning the navigation may go on.
// A backend calls it exactly once per decided top-level navigation.
bool apply_navigation(shell::App& app, shell::NavigationDecision const& decision);

}  // namespace uvo::core
