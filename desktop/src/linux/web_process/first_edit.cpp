// Spelling needs the dictionaries in the UI process, about 13 MiB for French
// and English and some 80 ms of its main thread to load. A page that is only
// read never needs them, so the UI process loads them when this process says
// that an editable element WebKit checks (a text or search field, a text
// area, anything contenteditable) took the focus for the first time: before the first key
// reaches it.
//
// The focus is watched from an isolated script world of every frame: the
// pages share the DOM with it but see none of its names, and the listener is
// added when the frame's window object is made, before the page's own
// scripts run (an autofocus included). Once the message has gone, nothing
// more is sent from this process. The message says only that a field was
// focused; the UI process trusts it with nothing more than loading the
// dictionaries.

#include "first_edit.h"

#include <webkit2/webkit-web-extension.h>

namespace uvo::linux_backend {

namespace {

// One thread runs the extension: WebKit's main thread of this process.
WebKitWebExtension* g_extension = nullptr;
bool g_sent = false;

// Returns a function that takes the notifier and arms a capturing focusin
// listener on the frame's window, removed after its first editable target.
constexpr char kArmScript[] = R"js((notify) => {
    const textual = /^(text|search)$/;
    const editable = (target) => target instanceof HTMLElement && (target.isContentEditable
        || target instanceof HTMLTextAreaElement
        || (target instanceof HTMLInputElement && textual.test(target.type)));
    const listener = (event) => {
        if (!editable(event.target))
            return;
        removeEventListener("focusin", listener, true);
        notify();
    };
    addEventListener("focusin", listener, true);
})js";

void notify(gpointer page_id) noexcept
{
    if (g_sent || !g_extension)
        return;
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_UINT(page_id));
    if (!page)
        return;
    g_sent = true;
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kFirstEditMessage, nullptr), nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept
{
    if (g_sent)
        return;
    g_autoptr(JSCContext) js = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!js)
        return;
    // The page by its id, never a reference: the page may go before the
    // frame's script objects are collected.
    g_autoptr(JSCValue) notifier = jsc_value_new_function(js, nullptr, G_CALLBACK(notify),
        GUINT_TO_POINTER(static_cast<guint>(webkit_web_page_get_id(page))), nullptr, G_TYPE_NONE, 0);
    g_autoptr(JSCValue) arm = jsc_context_evaluate(js, kArmScript, -1);
    if (!arm || !jsc_value_is_function(arm))
        return;
    g_autoptr(JSCValue) result = jsc_value_function_call(arm, JSC_TYPE_VALUE, notifier, G_TYPE_NONE);
    // An exception here (a page that replaced HTMLElement cannot reach this
    // world) would only leave spelling to the next frame.
    jsc_context_clear_exception(js);
}

}  // namespace

void watch_first_edit(WebKitWebExtension* extension)
{
    g_extension = extension;
    // Kept for the life of the process: the world must outlive its frames.
    WebKitScriptWorld* world = webkit_script_world_new_with_name("uvo-saisie");
    g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}

}  // namespace uvo::linux_backend
