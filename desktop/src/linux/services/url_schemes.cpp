// Registration of the application's URL schemes with the desktop.
//
// Where things live: a desktop entry $XDG_DATA_HOME/applications/<id>.desktop
// (Name, Exec with the quoted executable and the %u field code, without which
// a desktop starts the program without the link, MimeType with one
// x-scheme-handler/<scheme> per scheme, Icon), shown in menus like any
// application. GIO then makes it the default handler of each scheme's type,
// which writes $XDG_CONFIG_HOME/mimeapps.list, and update-desktop-database
// refreshes the folder's cache when the tool exists. Runs at every start, so
// a moved executable is registered anew.
//
// Failures: the first failure is returned (the caller discards it); the cache
// refresh runs in the background and its outcome is not awaited.

#include <string>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <uvo/linux/glib_ptr.h>
#include <uvo/linux/services.h>

#include "key_file.h"

namespace uvo::linux_backend {

namespace {

void refresh_desktop_database(std::filesystem::path const& folder)
{
    g_autofree gchar* tool = g_find_program_in_path("update-desktop-database");
    if (tool == nullptr)
        return;
    std::string folder_text = folder.string();
    gchar* argv[] = { tool, folder_text.data(), nullptr };
    GPid pid {};
    auto const flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, nullptr))
        return;  // a missing cache only slows the desktop's look-up down
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace

Result<> register_url_schemes(SchemeRegistration const& registration)
{
    auto const& r = registration;
    if (r.executable_path.empty() || r.executable_path.find('\0') != std::string::npos
        || !g_utf8_validate(r.executable_path.data(), static_cast<gssize>(r.executable_path.size()), nullptr))
        return fail("chemin de l'exécutable impossible dans une entrée de bureau");

    std::string mime_types;
    for (auto const& scheme : r.schemes)
        mime_types += "x-scheme-handler/" + scheme + ";";

    KeyFilePtr entry { g_key_file_new() };
    g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_NAME, r.product_name.c_str());
    g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, (quote_exec_argument(r.executable_path) + " %u").c_str());
    if (!r.icon.empty())
        g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_ICON, r.icon.c_str());
    g_key_file_set_boolean(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, mime_types.c_str());

    auto const folder = r.user_data_home / "applications";
    auto const file = folder / (r.identifier + ".desktop");
    auto written = write_key_file(file, entry.get());
    if (!written)
        return std::unexpected(written.error().error);

    // The entry read back, so that GIO knows it by its desktop id.
    auto info = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info)
        return fail("entrée de bureau " + file.string() + " illisible pour GIO");
    for (auto const& scheme : r.schemes) {
        GError* error = nullptr;
        std::string const type = "x-scheme-handler/" + scheme;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), &error))
            return std::unexpected(Error::from_gerror("association de " + type + " impossible", error));
    }

    refresh_desktop_database(folder);
    return {};
}

}  // namespace uvo::linux_backend
