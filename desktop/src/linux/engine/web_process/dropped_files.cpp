// Files dropped from another application (a file manager offers them as a
// text/uri-list of file: addresses). WebKitGTK 2.50 takes no file from a
// uri-list (a page could write one into its own drag and read the files it
// names: CVE-2025-13947), and its GTK 3 drop target has no other source of
// files, so a dropped file reaches the page as the list's types
// ("text/uri-list", "text/html") with no file at all.
//
// The UI process knows where a drag comes from: only for a drag of another
// process whose list names local regular files alone does it send their
// paths here (kFilesDraggedMessage), before WebKit tells the page that the
// drag entered; kDragOverMessage follows the drop or the drag's leaving. For
// that drag, a listener of the page's main world, first on its window in
// the capture phase, stops each of WebKit's drag events (dragenter,
// dragover, dragleave, drop) and sends the page the same event carrying a
// DataTransfer whose only type is "Files", and at the drop the files (read
// here when the drag comes: the name, the type guessed from the name, the
// bytes and the time of the last change) in place of the list. What the
// page does with the copy (preventDefault, dropEffect) is given back to
// WebKit's event, which decides the drop. A link's or a text's drag, and
// every drag of the page's own, are left as WebKit makes them. The copies
// are not trusted events (isTrusted is false).

#include "dropped_files.h"

#include <cstring>
#include <exception>
#include <string>

#include <glib/gstdio.h>
#include <webkit2/webkit-web-extension.h>

namespace uvo::linux_backend {

namespace {

constexpr char kStopKey[] = "uvo-relais-depot";

// Installs the relay for one drag; returns the function that removes it.
// Until the drop, the copy's DataTransfer says only that files come, as
// WebKit's own does (its protected mode): a drag that only crosses the
// window gives the page nothing of them.
constexpr char kRelayScript[] = R"js((entries) => {
  const kinds = ["dragenter", "dragover", "dragleave", "drop"];
  const relay = (event) => {
    if (!event.isTrusted || !event.dataTransfer)
      return;
    const data = new DataTransfer();
    if (event.type === "drop") {
      for (const e of entries)
        data.items.add(new File([e.bytes], e.name, { type: e.type, lastModified: e.modified }));
    } else {
      Object.defineProperty(data, "types", { value: Object.freeze(["Files"]) });
    }
    // A DataTransfer made by script keeps no effect: the page's choice is
    // kept here and given to WebKit's event.
    let effect = event.dataTransfer.dropEffect;
    const allowed = event.dataTransfer.effectAllowed;
    Object.defineProperty(data, "dropEffect", {
      get: () => effect,
      set: (value) => { if (["none", "copy", "link", "move"].includes(value)) effect = value; },
    });
    Object.defineProperty(data, "effectAllowed", { get: () => allowed, set: () => { } });
    const copy = new DragEvent(event.type, {
      bubbles: event.bubbles, cancelable: event.cancelable, composed: event.composed,
      view: event.view, detail: event.detail,
      screenX: event.screenX, screenY: event.screenY, clientX: event.clientX, clientY: event.clientY,
      ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey,
      button: event.button, buttons: event.buttons, relatedTarget: event.relatedTarget,
      dataTransfer: data,
    });
    event.stopImmediatePropagation();
    const target = event.composedPath()[0] || event.target;
    if (!target.dispatchEvent(copy))
      event.preventDefault();
    event.dataTransfer.dropEffect = effect;
    if (event.type === "drop")
      stop();
  };
  const stop = () => {
    for (const kind of kinds)
      window.removeEventListener(kind, relay, true);
  };
  for (const kind of kinds)
    window.addEventListener(kind, relay, true);
  return stop;
})js";

void stop_relay(WebKitWebPage* page)
{
    auto* stop = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kStopKey));
    if (stop && jsc_value_is_function(stop)) {
        JSCValue* result = jsc_value_function_call(stop, G_TYPE_NONE);
        if (result)
            g_object_unref(result);
    }
    g_object_set_data(G_OBJECT(page), kStopKey, nullptr);
}

// The MIME type a name's extension gives, as a browser reports it: empty
// when the extension says nothing sure.
std::string mime_type_of(char const* path)
{
    gboolean uncertain = FALSE;
    g_autofree char* content_type = g_content_type_guess(path, nullptr, 0, &uncertain);
    if (!content_type || uncertain)
        return {};
    g_autofree char* mime = g_content_type_get_mime_type(content_type);
    if (!mime || g_strcmp0(mime, "application/octet-stream") == 0)
        return {};
    return mime;
}

// The file as the relay takes it, or null when it cannot be read.
JSCValue* file_entry(JSCContext* context, char const* path)
{
    GMappedFile* mapped = g_mapped_file_new(path, FALSE, nullptr);
    if (!mapped)
        return nullptr;
    GStatBuf info {};
    double const modified = g_stat(path, &info) == 0 ? static_cast<double>(info.st_mtime) * 1000.0 : 0.0;
    // Copied once, into the page's own buffer (WebKit 2.50's web process
    // ends on an ArrayBuffer made over memory of ours).
    gsize const length = g_mapped_file_get_length(mapped);
    JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, length);
    gsize room = 0;
    void* target = bytes && length > 0 ? jsc_value_typed_array_get_data(bytes, &room) : nullptr;
    bool const copied = length == 0 || (target && room == length);
    if (copied && target)
        std::memcpy(target, g_mapped_file_get_contents(mapped), length);
    g_mapped_file_unref(mapped);
    if (!bytes || !copied) {
        if (bytes)
            g_object_unref(bytes);
        return nullptr;
    }
    g_autofree char* name = g_filename_display_basename(path);
    auto const type = mime_type_of(path);
    JSCValue* entry = jsc_value_new_object(context, nullptr, nullptr);
    g_autoptr(JSCValue) name_value = jsc_value_new_string(context, name);
    g_autoptr(JSCValue) type_value = jsc_value_new_string(context, type.c_str());
    g_autoptr(JSCValue) modified_value = jsc_value_new_number(context, modified);
    jsc_value_object_set_property(entry, "bytes", bytes);
    jsc_value_object_set_property(entry, "name", name_value);
    jsc_value_object_set_property(entry, "type", type_value);
    jsc_value_object_set_property(entry, "modified", modified_value);
    g_object_unref(bytes);
    return entry;
}

void start_relay(WebKitWebPage* page, GVariant* paths)
{
    stop_relay(page);
    // The main frame's own world, where the page's listeners are. WebKit
    // 2.50 marks the main frame's getter deprecated (for its coming frames of
    // other processes) and gives no other way to it from a message.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_autoptr(JSCContext) context = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!context)
        return;
    g_autoptr(GPtrArray) entries = g_ptr_array_new_with_free_func(g_object_unref);
    GVariantIter iter;
    char const* path = nullptr;
    g_variant_iter_init(&iter, paths);
    while (g_variant_iter_next(&iter, "&s", &path)) {
        // A file that cannot be read is left out, as a browser leaves out
        // what it cannot open.
        if (JSCValue* entry = file_entry(context, path))
            g_ptr_array_add(entries, entry);
    }
    if (entries->len == 0)
        return;
    g_autoptr(JSCValue) relay = jsc_context_evaluate(context, kRelayScript, -1);
    g_autoptr(JSCValue) list = jsc_value_new_array_from_garray(context, entries);
    JSCValue* stop = relay && jsc_value_is_function(relay) ? jsc_value_function_call(relay, JSC_TYPE_VALUE, list, G_TYPE_NONE) : nullptr;
    // A page that replaced File, DataTransfer or DragEvent gets WebKit's
    // drop as it is.
    jsc_context_clear_exception(context);
    if (stop)
        g_object_set_data_full(G_OBJECT(page), kStopKey, stop, g_object_unref);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept
{
    char const* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, kDragOverMessage) == 0) {
        stop_relay(page);
        return TRUE;
    }
    if (g_strcmp0(name, kFilesDraggedMessage) != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    try {
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING_ARRAY))
            start_relay(page, parameters);
    } catch (std::exception const&) {
        // Out of memory: the page gets WebKit's drop as it is.
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

void watch_dropped_files(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

}  // namespace uvo::linux_backend
