#pragma once

// The main window's navigation policy: the app origin stays in the window,
// web, mail and phone addresses elsewhere go to the system opener, everything
// else is refused. Secondary windows have their own (popups.h).

#include <uvo/shell/app.h>
#include <uvo/shell/types.h>
#include <uvo/url/url.h>

namespace uvo::core {

// Pure. The first matching test decides:
// 1. the whole serialised target is exactly "about:blank": Stay;
// 2. same scheme, same host (both absent or byte-equal) and same effective
//    port as the app address (same_scheme_host_port_as_app, on the address
//    itself: a blob: address the app's page made is of the blob scheme and
//    falls to 4): Stay;
// 3. scheme "http", "https", "mailto" or "tel": OpenOutside with the target's
//    full serialisation;
// 4. anything else: Refuse.
[[nodiscard]] shell::NavigationDecision allow_navigation(url::Url const& app_address, url::Url const& target);

// A request of the main window's page for a new window that opens no
// secondary window (popups.h says which do). The target is decided as a
// navigation, except that a page that may stay but has no address of its
// own ("about:blank", which window.open() then writes into) is refused:
// loaded in the main window it would replace the app with an empty page.
// Stay means: load the target in this window.
[[nodiscard]] shell::NavigationDecision allow_new_window(url::Url const& app_address, url::Url const& target);

// A failed top-level load shows the web view's error page only for an
// address of the app origin: the user expects to hear that the app did not
// load. A foreign or refused address was never going to load here.
[[nodiscard]] bool shows_error_page(url::Url const& app_address, url::Url const& target);

// Carries a decision out: OpenOutside hands the text to app.opener() (errors
// discarded). Returns true only for Stay, meaning the navigation may go on.
// The application calls it exactly once per decided top-level navigation.
bool apply_navigation(shell::App& app, shell::NavigationDecision const& decision);

}  // namespace uvo::core
