// The web process half of the main window's top-level guard: a WebKitGTK web
// process extension, loaded by every web process of the application's web
// context from lib/uvo/web-process/ (the backend points WebKit there).
//
// Why an extension: a script navigation (location, a script's click(), a form,
// a meta refresh) or a server's redirect reaches the UI process's
// "decide-policy" as a navigation action that does not say which frame
// navigates, and the first stage that knows the main frame (its response)
// comes after the request has been sent. WebKitGTK 4.1 (2.50) has no
// frame-aware navigation hook in the UI process. The Navigation API's
// "navigate" event, seen from an isolated world of the top frame, knows the
// frame but is never fired for a server's redirect and cannot be cancelled for
// every navigation a cross-origin frame starts. In the web process,
// WebKitWebPage's "send-request" is emitted for every request, redirects
// included, before it goes to the network process, and can cancel it; but
// for the redirects WebKit's document loader refuses itself, which never get
// there: to data: and about: (it has shown an empty document of its own in
// the page's place by then; the window goes back to the page) and to file:
// (refused as local content; the UI process then ends the web process). The
// page knows the main frame's address (top_level_guard.h says how a request
// is placed). So the UI process decides, and this extension only keeps a held
// address from being requested by the main frame and says so.
//
// What is sent: nothing of a stopped request leaves the web process, and no
// connection is opened ahead of it (the window turns WebKit's link preconnect
// off).
//
// The web context keeps one web process for the page (no process swap on
// cross-site navigation in the GTK 3 API unless asked for), so the held
// addresses reach the process that loads them. Nothing here throws across
// WebKit's C callbacks.

#include <exception>
#include <optional>
#include <string_view>

#include <webkit2/webkit-web-extension.h>

#include "../start_step.h"
#include "dropped_files.h"
#include "first_edit.h"
#include "top_level_guard.h"

namespace {

using uvo::linux_backend::HeldAddresses;
using uvo::linux_backend::is_main_frame_document;
using uvo::linux_backend::kHoldMessage;
using uvo::linux_backend::kStoppedAddress;
using uvo::linux_backend::kStoppedMessage;
using uvo::linux_backend::RequestFacts;

HeldAddresses* held_of(WebKitWebPage* page)
{
    return static_cast<HeldAddresses*>(g_object_get_data(G_OBJECT(page), "uvo-held"));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept
{
    try {
        if (g_strcmp0(webkit_user_message_get_name(message), kHoldMessage) != 0)
            return FALSE;
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
            held_of(page)->hold(g_variant_get_string(parameters, nullptr));
    } catch (std::exception const&) {
        // Out of memory: the address is not held, and the UI process's later
        // stages still decide the navigation.
    }
    return TRUE;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) noexcept
{
    try {
        HeldAddresses* held = held_of(page);
        if (held->empty())
            return FALSE;
        char const* uri = webkit_uri_request_get_uri(request);
        char const* page_uri = webkit_web_page_get_uri(page);
        if (!uri || !page_uri)
            return FALSE;
        SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
        char const* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
        char const* redirected_uri = redirected ? webkit_uri_response_get_uri(redirected) : nullptr;
        RequestFacts const facts {
            .uri = uri,
            .page_uri = page_uri,
            .redirected = redirected_uri ? std::optional<std::string_view>(redirected_uri) : std::nullopt,
            .fetch_dest = dest ? std::optional<std::string_view>(dest) : std::nullopt,
        };
        if (!is_main_frame_document(facts))
            return FALSE;
        auto taken = held->take(uri);
        if (!taken)
            return FALSE;
        webkit_web_page_send_message_to_view(page,
            webkit_user_message_new(kStoppedMessage, g_variant_new_string(taken->c_str())), nullptr, nullptr, nullptr);
        if (redirected)
            return TRUE;  // cancelled: the redirect's request is never sent, the page stays
        // A load's first request cancelled here would make WebKit show an empty
        // document in place of the page; one for an address that nothing
        // serves fails before the network, and the page stays.
        webkit_uri_request_set_uri(request, kStoppedAddress);
        return FALSE;
    } catch (std::exception const&) {
        return FALSE;
    }
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept
{
    uvo::linux_backend::trace_step("web-page-created");
    try {
        g_object_set_data_full(G_OBJECT(page), "uvo-held", new HeldAddresses,
            [](gpointer data) { delete static_cast<HeldAddresses*>(data); });
        g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
        g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    } catch (std::exception const&) {
        // Without its list the page is not guarded; the UI process's later
        // stages still decide its navigations.
    }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    uvo::linux_backend::trace_step("web-process-extension");
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    uvo::linux_backend::watch_first_edit(extension);
    uvo::linux_backend::watch_dropped_files(extension);
}
