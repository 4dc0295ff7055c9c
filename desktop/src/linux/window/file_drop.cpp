// The UI process's half of a file drop (engine/web_process/dropped_files.cpp has
// the page's). GTK tells this process where a drag comes from, which the web
// process cannot know: files are sent only for a drag of another process (a
// file manager's, a mail program's) whose text/uri-list names local regular
// files and nothing else. A drag the page itself started, whose list it
// wrote, and a list with a folder, a remote host or a web address are left
// as WebKit makes them.
//
// Order: WebKit asks for the drag's data when it first moves over the view
// and tells the web process that the drag entered once all of it is in.
// This process hears the list through an emission hook of
// "drag-data-received", which runs before WebKit's own handler, so the paths
// reach the web process (on the page's one connection) before that first
// dragenter. GTK emits "drag-leave" for a drop too, just before "drag-drop"
// (whose handler, WebKit's, stops the signal): the end of the drag is sent
// from an idle callback after the leave, which runs after WebKit has sent
// the drop.

#include "file_drop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <uvo/linux/glib_callback.h>

#include "engine/web_process/dropped_files.h"

namespace uvo::linux_backend {

namespace {

constexpr char kRelayedKey[] = "uvo-depot-relaye";
constexpr char kLeaveKey[] = "uvo-depot-sortie";

void send(WebKitWebView* view, char const* name, GVariant* parameters)
{
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

// The paths of a uri-list that names local regular files alone, else null.
GVariant* local_files(GtkSelectionData* data)
{
    g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
    if (!uris || !*uris)
        return nullptr;
    g_autoptr(GVariantBuilder) paths = g_variant_builder_new(G_VARIANT_TYPE_STRING_ARRAY);
    for (char** uri = uris; *uri; ++uri) {
        g_autofree char* host = nullptr;
        g_autofree char* path = g_filename_from_uri(*uri, &host, nullptr);
        if (!path || (host && g_ascii_strcasecmp(host, "localhost") != 0) || !g_file_test(path, G_FILE_TEST_IS_REGULAR))
            return nullptr;
        g_variant_builder_add(paths, "s", path);
    }
    return g_variant_builder_end(paths);
}

gboolean on_data_received(GSignalInvocationHint*, guint count, GValue const* values, gpointer)
{
    // The signal's values: the widget, the drag context, x, y, the data, …
    if (count < 5)
        return TRUE;
    auto* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!WEBKIT_IS_WEB_VIEW(instance) || !g_object_get_data(instance, kRelayedKey))
        return TRUE;
    auto* context = GDK_DRAG_CONTEXT(g_value_get_object(&values[1]));
    auto* data = static_cast<GtkSelectionData*>(g_value_get_boxed(&values[4]));
    if (!context || !data || gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list"))
        return TRUE;
    if (gtk_drag_get_source_widget(context))
        return TRUE;  // a drag of this process: its list is a page's writing
    if (GVariant* paths = local_files(data))
        send(WEBKIT_WEB_VIEW(instance), kFilesDraggedMessage, paths);
    return TRUE;  // stays for every later emission
}

gboolean on_left(gpointer view)
{
    g_object_set_data(G_OBJECT(view), kLeaveKey, nullptr);
    send(WEBKIT_WEB_VIEW(view), kDragOverMessage, nullptr);
    return G_SOURCE_REMOVE;
}

void cancel_leave(GObject* view)
{
    if (auto source = GPOINTER_TO_UINT(g_object_get_data(view, kLeaveKey))) {
        g_source_remove(source);
        g_object_set_data(view, kLeaveKey, nullptr);
    }
}

void on_drag_leave(GtkWidget* view, GdkDragContext*, guint, gpointer)
{
    cancel_leave(G_OBJECT(view));
    // The view removes the source when it goes (on_view_destroyed).
    guint const source = g_idle_add(glib_callback<&on_left>, view);
    g_object_set_data(G_OBJECT(view), kLeaveKey, GUINT_TO_POINTER(source));
}

void on_view_destroyed(GtkWidget* view, gpointer)
{
    cancel_leave(G_OBJECT(view));
}

}  // namespace

void relay_file_drops(WebKitWebView* view)
{
    static gulong const hook = g_signal_add_emission_hook(
        g_signal_lookup("drag-data-received", GTK_TYPE_WIDGET), 0, glib_callback<&on_data_received>, nullptr, nullptr);
    (void)hook; // lives as long as the process
    g_object_set_data(G_OBJECT(view), kRelayedKey, GINT_TO_POINTER(1));
    g_signal_connect(view, "drag-leave", G_CALLBACK(glib_callback<&on_drag_leave>), nullptr);
    g_signal_connect(view, "destroy", G_CALLBACK(glib_callback<&on_view_destroyed>), nullptr);
}

}  // namespace uvo::linux_backend
