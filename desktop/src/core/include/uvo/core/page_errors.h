#pragma once

// The window's own error pages: what the user sees when a top-level load of
// the app fails (no network, a refused connection, an unknown host, a time-out,
// a certificate that does not pass) or when the process that renders the page
// dies. Each page says what happened in plain French and offers one button
// that loads the same address again (a new load replacing the error page in
// the history); there is no way past a certificate error. The pages are made
// here, as text, and shown by the backend under the address that failed.
// Beside them, the two guards that keep a window from loading in a loop: a
// page whose process keeps dying, and one whose address keeps redirecting
// where the engine will not go.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <uvo/shell/types.h>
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

// The question on the window's bar while the page's process does not
// answer: wait for it (the focused button, Return and Escape) or reload the
// page ("Recharger": the Allow side of the bar).
[[nodiscard]] shell::PermissionQuestion unresponsive_page_bar();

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

// What a window loads when a refused load (a redirect to data: or about:,
// which WebKit refuses itself) left the engine's empty document in place of
// a page that the engine kept no copy of, the page having given its place
// in the history to that load (a location.replace, a reload). The page's
// address is loaded again, as a reload brings it. Should that be refused the
// same way within kAgainWindow (the address itself now redirects away), the
// window's home is loaded instead, once; beyond that nothing, so the empty
// document stays rather than the window loading in a loop. A refusal after
// the window has passed starts over with the page's address.
class ReplacedPageGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kAgainWindow { 10 };

    // The address to load, or none. `page` is the replaced page's address
    // (empty when it had none: nothing is loaded).
    [[nodiscard]] std::optional<std::string> decide(Clock::time_point now, std::string_view page, url::Url const& home);
    // What the window does after any refused load that left the engine's
    // document: a page the engine kept comes back as it was (the same
    // document with its state, never loaded again, so no loop starts
    // there); one it did not keep is decide()'s.
    [[nodiscard]] shell::ReplacedPageAnswer answer(Clock::time_point now, shell::ReplacedPage const& page, url::Url const& home);

private:
    std::optional<Clock::time_point> m_last_load;  // the last address it answered
    bool m_went_home { false };                    // that answer was the home
};

// Text made safe for HTML element content and attribute values.
[[nodiscard]] std::string html_escape(std::string_view text);

}  // namespace uvo::core
