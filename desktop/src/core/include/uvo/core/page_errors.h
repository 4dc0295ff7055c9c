#pragma once

// The window's own error pages: what the user sees when a top-level load of
// the app fails (no network, a refused connection, an unknown host, a time-out,
// a certificate that does not pass) or when the process that renders the page
// dies. Each page says what happened in plain French and offers one button
// that loads the same address again (a new load replacing the error page in
// the history); there is no way past a certificate error. The pages are made
// here, as text, and shown by the backend under the address that failed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <uvo/shell/shell.h>
#include <uvo/url/url.h>

namespace uvo::core {

// The engine's error classes, as backends report them.
using LoadFailure = shell::LoadErrorClass;
using LoadFailureFacts = shell::LoadError;
using shell::kTlsBadIdentity;
using shell::kTlsExpired;
using shell::kTlsGenericError;
using shell::kTlsInsecure;
using shell::kTlsNotActivated;
using shell::kTlsRevoked;
using shell::kTlsUnknownIssuer;
using shell::TlsProblem;

// A top-level load of the app that has had no answer at all (not even the
// first bytes of a response) after this long is given up and shown as
// LoadFailure::TimedOut: a server that takes the connection and says nothing
// would otherwise leave the window blank for good.
inline constexpr std::chrono::seconds kTopLevelLoadTimeout { 30 };

// The page for a failed load of `target`: a title, the cause, a "Réessayer"
// button. Everything taken from outside (host, detail) is escaped.
[[nodiscard]] std::string load_error_page(url::Url const& target, LoadFailureFacts const& facts);

// The plain-words sentence for a failure (also the page's main line).
[[nodiscard]] std::string load_failure_sentence(url::Url const& target, LoadFailureFacts const& facts);

using RendererEnd = shell::WebProcessEnd;

// The page shown when the rendering process died: its cause and a
// "Recharger" button that loads `target` again. `again` says it died again
// right after a reload.
[[nodiscard]] std::string renderer_gone_page(url::Url const& target, RendererEnd cause, bool again);

enum class RendererAction : std::uint8_t {
    Reload,    // load the page again at once
    ShowPage,  // show renderer_gone_page; the user reloads with its button
};

struct RendererVerdict {
    RendererAction action {};
    bool again { false };  // it died within kRendererAgainWindow of the last time
};

// What to do when the rendering process died. It dies on some loads the
// page cannot help (WebKit ends it on a redirect to a file: address) as well
// as on faults of its own: the first crash loads the page again at once. A
// death within kRendererAgainWindow of the previous one would loop, so the
// window shows what happened instead, as it does at once for a page that ran
// out of memory (which a reload would only repeat).
class RendererCrashGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRendererAgainWindow { 10 };

    [[nodiscard]] RendererVerdict decide(Clock::time_point now, RendererEnd cause);

private:
    std::optional<Clock::time_point> m_last;
};

// Text made safe for HTML element content and attribute values.
[[nodiscard]] std::string html_escape(std::string_view text);

}  // namespace uvo::core
