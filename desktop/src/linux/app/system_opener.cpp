#include "system_opener.h"

#include <memory>

#include <gdk/gdk.h>

#include <uvo/linux/glib_callback.h>

#include "engine/render_path.h"

namespace uvo::linux_backend {

GObjectPtr<GAppLaunchContext> launch_context()
{
    auto* display = gdk_display_get_default();
    if (!display)
        return {};
    auto gdk_context = GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display));
    gdk_app_launch_context_set_timestamp(gdk_context.get(), GDK_CURRENT_TIME);
    auto context = GObjectPtr<GAppLaunchContext>::retain(G_APP_LAUNCH_CONTEXT(gdk_context.get()));
    keep_engine_switches_from(context.get());
    return context;
}

Result<> GioSystemOpener::open_url(std::string const& url_text)
{
    auto const context = launch_context();
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url_text.c_str(), context.get(), &error))
        return std::unexpected(Error::from_gerror("ouverture de " + url_text + " impossible", error));
    return {};
}

namespace {

std::string file_uri(std::filesystem::path const& file)
{
    g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    return uri ? uri : "";
}

void open_folder_of(std::filesystem::path const& file)
{
    auto const uri = file_uri(file.parent_path());
    (void)g_app_info_launch_default_for_uri(uri.c_str(), launch_context().get(), nullptr); // no file manager: nothing to show it in
}

// The file manager's answer to ShowItems; `data` is the file, freed here.
// Without a file manager on the bus, the folder opens instead.
void on_show_items_reply(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::filesystem::path> shown(static_cast<std::filesystem::path*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    g_clear_error(&error);
    open_folder_of(*shown);
}

}  // namespace

Result<> GioSystemOpener::open_file(std::filesystem::path const& file)
{
    return open_url(file_uri(file));
}

Result<> GioSystemOpener::show_in_folder(std::filesystem::path const& file)
{
    GError* error = nullptr;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        open_folder_of(file);
        return {};
    }
    auto const uri = file_uri(file);
    char const* uris[] = { uri.c_str(), nullptr };
    // The file manager selects the file in its folder; without one, the
    // folder opens with whatever handles folders.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, glib_callback<&on_show_items_reply>, new std::filesystem::path(file));
    return {};
}

}  // namespace uvo::linux_backend
