// The UI process's half of a file drop (engine/web_process/dropped_files.cpp
// has the page's). GTK tells this process where a drag comes from, which the
// web process cannot know, and only this process may read the user's files:
// the page's web process runs in WebKit's sandbox, where no file of the home
// folder is in sight. A drag of another process (a file manager's, a mail
// program's) whose text/uri-list names local regular files and nothing else
// (core::local_file_paths, then the system's word that each is a regular
// file) is one of files; a drag the page itself started, whose list it
// wrote, and a list with a folder, a remote host or a web address are left
// as WebKit makes them.
//
// What the web process hears, on the page's one connection, in WebKit's own
// order: kFilesDraggedMessage, with nothing of the files, when such a drag
// first comes over the view; at the user's drop, if the page took the drag,
// kFilesDroppedMessage with each file opened here at that moment (its name,
// its type guessed from the name, the time of its last change and the open
// file itself, passed along the message: no path crosses over); then
// kDragOverMessage once the drop or the drag's leaving is over. A drag that
// crosses the window and leaves gives the web process no file.
//
// Order: WebKit asks for the drag's data when it first moves over the view
// and tells the web process that the drag entered once all of it is in.
// This process hears the list through an emission hook of
// "drag-data-received", which runs before WebKit's own handler, so the
// first message reaches the web process before that first dragenter. The
// view's "drag-drop" handler here runs before WebKit's (a class handler),
// so the files reach the web process before the drop. GTK emits
// "drag-leave" for a drop too, just before "drag-drop" (whose handler,
// WebKit's, stops the signal): the end of the drag is sent from an idle
// callback after the leave, which runs after WebKit has sent the drop.

#include "file_drop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <uvo/core/dropped_files.h>
#include <uvo/linux/glib_callback.h>

#include "engine/web_process/dropped_files.h"

namespace uvo::linux_backend {

namespace {

constexpr char kRelayedKey[] = "uvo-depot-relaye";
constexpr char kLeaveKey[] = "uvo-depot-sortie";
// The paths of the drag of files now over the view, kept here alone.
constexpr char kPathsKey[] = "uvo-depot-chemins";

using Paths = std::vector<std::string>;

void send(WebKitWebView* view, WebKitUserMessage* message)
{
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
}

void forget_paths(GObject* view)
{
    g_object_set_data(view, kPathsKey, nullptr);
}

// The paths of a uri-list that names local regular files alone, else none.
std::unique_ptr<Paths> local_files(GtkSelectionData* data)
{
    gint length = 0;
    auto const* bytes = reinterpret_cast<char const*>(gtk_selection_data_get_data_with_length(data, &length));
    if (!bytes || length <= 0)
        return nullptr;
    auto paths = core::local_file_paths(std::string_view(bytes, static_cast<std::size_t>(length)));
    if (!paths)
        return nullptr;
    for (auto const& path : *paths) {
        if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
            return nullptr;
    }
    return std::make_unique<Paths>(std::move(*paths));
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
    if (auto paths = local_files(data)) {
        g_object_set_data_full(instance, kPathsKey, paths.release(), [](gpointer kept) { delete static_cast<Paths*>(kept); });
        send(WEBKIT_WEB_VIEW(instance), webkit_user_message_new(kFilesDraggedMessage, nullptr));
    }
    return TRUE;  // stays for every later emission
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

// Opens the dropped files, now, and hands them to the page's web process.
// A file that cannot be opened, or is no regular file any more, is left out,
// as a browser leaves out what it cannot read.
void send_dropped_files(WebKitWebView* view, Paths const& paths)
{
    g_autoptr(GUnixFDList) files = g_unix_fd_list_new();
    g_autoptr(GVariantBuilder) entries = g_variant_builder_new(G_VARIANT_TYPE(kDroppedFilesType));
    for (auto const& path : paths) {
        // Non-blocking, so that a FIFO put in the file's place cannot hold
        // the window; no terminal becomes ours.
        int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info {};
        gint index = -1;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            index = g_unix_fd_list_append(files, fd, nullptr);
        ::close(fd);  // the list keeps its own copy
        if (index < 0)
            continue;
        g_autofree char* name = g_filename_display_basename(path.c_str());
        double const modified = static_cast<double>(info.st_mtim.tv_sec) * 1000.0 + static_cast<double>(info.st_mtim.tv_nsec / 1000000);
        g_variant_builder_add(entries, "(ssdh)", name, mime_type_of(path.c_str()).c_str(), modified, index);
    }
    send(view, webkit_user_message_new_with_fd_list(kFilesDroppedMessage, g_variant_builder_end(entries), files));
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint, gpointer)
{
    auto* paths = static_cast<Paths*>(g_object_get_data(G_OBJECT(widget), kPathsKey));
    // Only a drop the page took: WebKit tells GTK the page's chosen effect
    // at each move, and none is a refusal.
    if (paths && gdk_drag_context_get_selected_action(context) != 0)
        send_dropped_files(WEBKIT_WEB_VIEW(widget), *paths);
    forget_paths(G_OBJECT(widget));
    return FALSE;  // WebKit's handler runs on, and takes the drop
}

gboolean on_left(gpointer view)
{
    g_object_set_data(G_OBJECT(view), kLeaveKey, nullptr);
    forget_paths(G_OBJECT(view));
    send(WEBKIT_WEB_VIEW(view), webkit_user_message_new(kDragOverMessage, nullptr));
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
    forget_paths(G_OBJECT(view));
}

}  // namespace

void relay_file_drops(WebKitWebView* view)
{
    static gulong const hook = g_signal_add_emission_hook(
        g_signal_lookup("drag-data-received", GTK_TYPE_WIDGET), 0, glib_callback<&on_data_received>, nullptr, nullptr);
    (void)hook; // lives as long as the process
    g_object_set_data(G_OBJECT(view), kRelayedKey, GINT_TO_POINTER(1));
    g_signal_connect(view, "drag-drop", G_CALLBACK(glib_callback<&on_drag_drop>), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(glib_callback<&on_drag_leave>), nullptr);
    g_signal_connect(view, "destroy", G_CALLBACK(glib_callback<&on_view_destroyed>), nullptr);
}

}  // namespace uvo::linux_backend
