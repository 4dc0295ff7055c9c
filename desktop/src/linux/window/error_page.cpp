/*
 * Translates GLib and WebKit failure values into the core's terms and loads finished error HTML
 * into a view. The translators keep no state between calls: load errors and certificate flags each
 * have their own, and both yield the same facts type.
 */
#include "error_page.h"

#include <array>
#include <utility>

namespace uvo::linux_backend {

core::LoadFailureFacts load_failure_facts(GError const* error)
{
    core::LoadFailureFacts facts;
    if (error && error->message)
        facts.detail = error->message;
    // Without an error the default facts go back, and the network monitor is not asked.
    if (!error)
        return facts;
    // Codes are numbered per domain, so the domain has to match before a code means anything.
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_CONNECTION_CLOSED:
            facts.kind = core::LoadFailure::Refused;
            break;
        case G_IO_ERROR_HOST_NOT_FOUND:
            facts.kind = core::LoadFailure::HostNotFound;
            break;
        case G_IO_ERROR_TIMED_OUT:
            facts.kind = core::LoadFailure::TimedOut;
            break;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE:
            facts.kind = core::LoadFailure::Offline;
            break;
        // Other codes keep the default kind, which the network check below may still turn into
        // Offline.
        default:
            break;
        }
    } else if (error->domain == G_RESOLVER_ERROR) {
        facts.kind = core::LoadFailure::HostNotFound;
    } else if (error->domain == G_TLS_ERROR) {
        // The error is not examined for certificate flags here, so the problem is the generic one;
        // tls_failure_facts gives the precise ones.
        facts.kind = core::LoadFailure::Tls;
        facts.tls_problems = core::kTlsGenericError;
    }
    // A name that does not resolve, a host out of reach or a silence, on a
    // computer without any network: the network is the cause. A refusal
    // came from a server, so it stays one.
    bool const network_may_be_the_cause = facts.kind != core::LoadFailure::Refused && facts.kind != core::LoadFailure::Tls;
    // For example, HOST_NOT_FOUND becomes Offline when the monitor reports no network, while
    // CONNECTION_REFUSED stays Refused.
    if (GNetworkMonitor* monitor = g_network_monitor_get_default();
        network_may_be_the_cause && monitor && !g_network_monitor_get_network_available(monitor))
        facts.kind = core::LoadFailure::Offline;
    return facts;
}

core::LoadFailureFacts tls_failure_facts(GTlsCertificateFlags flags)
{
    static constexpr std::array<std::pair<GTlsCertificateFlags, core::TlsProblem>, 7> kMap { {
        { G_TLS_CERTIFICATE_UNKNOWN_CA, core::kTlsUnknownIssuer },
        { G_TLS_CERTIFICATE_BAD_IDENTITY, core::kTlsBadIdentity },
        { G_TLS_CERTIFICATE_NOT_ACTIVATED, core::kTlsNotActivated },
        { G_TLS_CERTIFICATE_EXPIRED, core::kTlsExpired },
        { G_TLS_CERTIFICATE_REVOKED, core::kTlsRevoked },
        { G_TLS_CERTIFICATE_INSECURE, core::kTlsInsecure },
        { G_TLS_CERTIFICATE_GENERIC_ERROR, core::kTlsGenericError },
    } };
    core::LoadFailureFacts facts;
    facts.kind = core::LoadFailure::Tls;
    // Flags combine: EXPIRED with UNKNOWN_CA sets both kTlsExpired and kTlsUnknownIssuer. A bit
    // absent from the table adds nothing, yet the kind is still Tls.
    for (auto const& [flag, problem] : kMap) {
        if (flags & flag)
            facts.tls_problems = static_cast<std::uint16_t>(facts.tls_problems | problem);
    }
    return facts;
}

core::RendererEnd renderer_end(WebKitWebProcessTerminationReason reason)
{
    // Every reason but the memory limit counts as a crash.
    return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? core::RendererEnd::OutOfMemory : core::RendererEnd::Crashed;
}

void show_error_html(WebKitWebView* view, std::string const& html, char const* uri)
{
    // The null is the base URI: relative addresses in the HTML do not resolve against `uri`.
    webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
}

}  // namespace uvo::linux_backend
