// Files dropped from another application (a file manager offers them as a
// text/uri-list of file: addresses). WebKitGTK 2.50 takes no file from a
// uri-list (a page could write one into its own drag and read the files it
// names: CVE-2025-13947), and its GTK 3 drop target has no other source of
// files, so a dropped file would reach the page as the list's types
// ("text/uri-list", "text/html") with no file at all. And the web process,
// in WebKit's sandbox, could not read the file anyway.
//
// The UI process (window/file_drop.cpp) tells this process that a drag of
// another application's files is over the page (kFilesDraggedMessage),
// gives it the files themselves only at the user's drop (kFilesDroppedMessage:
// names, types, times and the files it opened, whose bytes are read here
// from those descriptors) and says when the drag is over (kDragOverMessage).
//
// The relay lives in a script world of its own (an isolated world: the DOM
// is shared, the page's scripts and prototypes are not), set up as each
// document of the main frame starts, before any script of the page: its
// listeners, first on the window in the capture phase, are out of the
// page's reach. For a drag of files only, they stop each of WebKit's own
// drag events (dragenter, dragover, dragleave, drop; never an event the page
// made, which is not trusted) and send the page the same event in its
// place: before the drop with WebKit's own DataTransfer, whose files a page
// cannot read until the drop, whose effect the page sets (or leaves to the
// platform) as on WebKit's event, and at the drop with a DataTransfer
// holding the files (name, type, bytes, time of the last change). Whether
// the page cancelled the copy is given back to WebKit's event, which then
// decides the drop. The copies are not trusted events (isTrusted is false).
//
// One thing the isolated world cannot do is say "Files" in the types the
// page reads before the drop: a DataTransfer's script properties are per
// world. A small script of the page's world, also in place before the
// page's, reads "Files" for the DataTransfer of the copies it sees while a
// drag of files is over the page; it holds no file and none of the files'
// names, and a page that broke it would only deceive itself. A link's or a
// text's drag, and every drag of the page's own, are left as WebKit makes
// them.

#include "dropped_files.h"

#include <unistd.h>

#include <cstring>
#include <exception>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

namespace uvo::linux_backend {

namespace {

constexpr char kRelayKey[] = "uvo-relais-depot";
constexpr char kTypesKey[] = "uvo-types-depot";
constexpr char kWorldName[] = "uvo-depot";

// The relay, in its own world: returns the object through which this
// process arms it, gives it the dropped files and ends the drag.
constexpr char kRelayScript[] = R"js((() => {
  let armed = false;
  let given = [];
  const relay = (event) => {
    if (!armed || !event.isTrusted || !event.dataTransfer)
      return;
    const dropping = event.type === "drop";
    let data = event.dataTransfer;
    if (dropping) {
      data = new DataTransfer();
      for (const e of given)
        data.items.add(new File([e.bytes], e.name, { type: e.type, lastModified: e.modified }));
    }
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
    if (dropping) {
      armed = false;
      given = [];
    }
  };
  for (const kind of ["dragenter", "dragover", "dragleave", "drop"])
    window.addEventListener(kind, relay, true);
  return {
    arm() { armed = true; },
    give(files) { given = files; },
    end() { armed = false; given = []; },
  };
})())js";

// The page's world: "Files" for the types of the copies' DataTransfer
// while a drag of files is over the page. Returns the switch.
constexpr char kTypesScript[] = R"js((() => {
  const apply = Reflect.apply;
  const marked = new WeakSet();
  const mark = WeakSet.prototype.add;
  const isMarked = WeakSet.prototype.has;
  const types = Object.getOwnPropertyDescriptor(DataTransfer.prototype, "types");
  const dataTransferOf = Object.getOwnPropertyDescriptor(DragEvent.prototype, "dataTransfer").get;
  const files = Object.freeze(["Files"]);
  let armed = false;
  Object.defineProperty(DataTransfer.prototype, "types", {
    configurable: true, enumerable: types.enumerable,
    get() { return apply(isMarked, marked, [this]) ? files : apply(types.get, this, []); },
  });
  for (const kind of ["dragenter", "dragover", "dragleave"]) {
    window.addEventListener(kind, (event) => {
      const data = armed && !event.isTrusted ? apply(dataTransferOf, event, []) : null;
      if (data)
        apply(mark, marked, [data]);
    }, true);
  }
  return (on) => { armed = on; };
})())js";

WebKitScriptWorld* relay_world()
{
    static WebKitScriptWorld* const world = webkit_script_world_new_with_name(kWorldName);
    return world;
}

// Evaluates `script` in `world` of `frame` and keeps its result on the page.
void set_up(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world, char const* script, char const* key)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCValue* result = context ? jsc_context_evaluate(context, script, -1) : nullptr;
    if (context)
        jsc_context_clear_exception(context);
    if (result && (jsc_value_is_undefined(result) || jsc_value_is_null(result)))
        g_clear_object(&result);
    g_object_set_data_full(G_OBJECT(page), key, result, result ? g_object_unref : nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    bool const main = webkit_frame_is_main_frame(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!main)
        return;
    try {
        // The relay first: its listeners come before every other.
        set_up(page, frame, relay_world(), kRelayScript, kRelayKey);
        set_up(page, frame, world, kTypesScript, kTypesKey);
    } catch (std::exception const&) {
        // Out of memory: this document gets WebKit's drops as they are.
    }
}

JSCValue* relay_of(WebKitWebPage* page)
{
    return static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kRelayKey));
}

void tell_relay(WebKitWebPage* page, char const* method, JSCValue* argument = nullptr)
{
    JSCValue* relay = relay_of(page);
    if (!relay || !jsc_value_is_object(relay))
        return;
    JSCValue* result = argument ? jsc_value_object_invoke_method(relay, method, JSC_TYPE_VALUE, argument, G_TYPE_NONE)
                                : jsc_value_object_invoke_method(relay, method, G_TYPE_NONE);
    if (result)
        g_object_unref(result);
}

void switch_types(WebKitWebPage* page, bool on)
{
    auto* types = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kTypesKey));
    if (!types || !jsc_value_is_function(types))
        return;
    JSCValue* result = jsc_value_function_call(types, G_TYPE_BOOLEAN, on ? TRUE : FALSE, G_TYPE_NONE);
    if (result)
        g_object_unref(result);
}

// One dropped file as the relay takes it, its bytes read from the
// descriptor the UI process opened; null when it cannot be read.
JSCValue* file_entry(JSCContext* context, int fd, char const* name, char const* type, double modified)
{
    GMappedFile* mapped = g_mapped_file_new_from_fd(fd, FALSE, nullptr);
    if (!mapped)
        return nullptr;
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
    JSCValue* entry = jsc_value_new_object(context, nullptr, nullptr);
    g_autoptr(JSCValue) name_value = jsc_value_new_string(context, name);
    g_autoptr(JSCValue) type_value = jsc_value_new_string(context, type);
    g_autoptr(JSCValue) modified_value = jsc_value_new_number(context, modified);
    jsc_value_object_set_property(entry, "bytes", bytes);
    jsc_value_object_set_property(entry, "name", name_value);
    jsc_value_object_set_property(entry, "type", type_value);
    jsc_value_object_set_property(entry, "modified", modified_value);
    g_object_unref(bytes);
    return entry;
}

void give_dropped_files(WebKitWebPage* page, WebKitUserMessage* message)
{
    JSCValue* relay = relay_of(page);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    if (!relay || !parameters || !files || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kDroppedFilesType)))
        return;
    JSCContext* context = jsc_value_get_context(relay);
    g_autoptr(GPtrArray) entries = g_ptr_array_new_with_free_func(g_object_unref);
    GVariantIter iter;
    char const* name = nullptr;
    char const* type = nullptr;
    double modified = 0;
    gint32 index = -1;
    g_variant_iter_init(&iter, parameters);
    while (g_variant_iter_next(&iter, "(&s&sdh)", &name, &type, &modified, &index)) {
        int const fd = g_unix_fd_list_get(files, index, nullptr);
        if (fd < 0)
            continue;
        // A file that cannot be read is left out, as a browser leaves out
        // what it cannot open.
        if (JSCValue* entry = file_entry(context, fd, name, type, modified))
            g_ptr_array_add(entries, entry);
        ::close(fd);
    }
    g_autoptr(JSCValue) list = jsc_value_new_array_from_garray(context, entries);
    tell_relay(page, "give", list);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept
{
    char const* name = webkit_user_message_get_name(message);
    bool const dragged = g_strcmp0(name, kFilesDraggedMessage) == 0;
    bool const dropped = g_strcmp0(name, kFilesDroppedMessage) == 0;
    bool const over = g_strcmp0(name, kDragOverMessage) == 0;
    if (!dragged && !dropped && !over)
        return FALSE;
    try {
        if (dropped) {
            give_dropped_files(page, message);
        } else {
            tell_relay(page, dragged ? "arm" : "end");
            switch_types(page, dragged);
        }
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
    (void)relay_world();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

}  // namespace uvo::linux_backend
