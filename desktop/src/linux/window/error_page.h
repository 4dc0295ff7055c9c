#pragma once

// The window's own error pages, shown in place of WebKit's one-line text.
//
// A failed top-level load of an address that may stay in the window (the
// app's origin: navigation_stages.h decides which) and a certificate that
// does not pass on such a load show the core's error page; a rendering
// process that dies shows the core's "page had a problem" page. Each page is
// loaded with webkit_web_view_load_alternate_html() under the address that
// failed, so the page's button, F5 and the history all act on that address:
// a reload goes back to the page the user was on. No certificate exception
// is ever made.
//
// Engine errors are translated into the core's LoadFailure: GIO's and the
// resolver's codes as libsoup passes them on, WebKit's own network codes, and
// GIO's network monitor for "no network at all".

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <uvo/core/page_errors.h>

namespace uvo::linux_backend {

[[nodiscard]] core::LoadFailureFacts load_failure_facts(GError const* error);
[[nodiscard]] core::LoadFailureFacts tls_failure_facts(GTlsCertificateFlags flags);
[[nodiscard]] core::RendererEnd renderer_end(WebKitWebProcessTerminationReason reason);

// Shows `html` in `view` as the content of `uri`.
void show_error_html(WebKitWebView* view, std::string const& html, char const* uri);

}  // namespace uvo::linux_backend
