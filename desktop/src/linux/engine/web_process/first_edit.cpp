// Spelling needs the dictionaries in the UI process, about 13 MiB for French
// and English and some 80 ms of its main thread to load. A page that is only
// read never needs them, so the UI process loads them when this process says
// that a page's selection changed for the first time: a caret put in a
// field by a click, a key or an autofocus, before the first key reaches it,
// or text the user selects (which a field to type in often follows).
//
// The selection is heard through the page's editor, from WebCore itself: no
// script runs for it in any world, so the page's own scripts see nothing and
// the engine keeps no script state for it. Once the message has gone,
// nothing more is sent from this process. The message says only that a
// selection changed; the UI process trusts it with nothing more than
// loading the dictionaries.

#include "first_edit.h"

#include <webkit2/webkit-web-extension.h>

namespace uvo::linux_backend {

namespace {

// One thread runs the extension: WebKit's main thread of this process.
bool g_sent = false;

void on_selection_changed(WebKitWebEditor* editor, gpointer) noexcept
{
    // Every caret move reaches this handler: it is needed once.
    g_signal_handlers_disconnect_by_func(editor, reinterpret_cast<gpointer>(on_selection_changed), nullptr);
    if (g_sent)
        return;
    g_sent = true;
    WebKitWebPage* page = webkit_web_editor_get_page(editor);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kFirstEditMessage, nullptr), nullptr, nullptr, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept
{
    if (!g_sent)
        g_signal_connect(webkit_web_page_get_editor(page), "selection-changed", G_CALLBACK(on_selection_changed), nullptr);
}

}  // namespace

void watch_first_edit(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

}  // namespace uvo::linux_backend
