// Registration of the application's URL schemes with the desktop.
//
// An installed copy (a package, `cmake --install` into a prefix on the
// desktop's data path) ships <dir>/applications/<id>.desktop in one of the
// $XDG_DATA_DIRS folders, with `Exec=uvo %u`. That entry is used as it is
// when it starts this very executable (its Exec program, looked up on $PATH,
// is the running file), takes a link (%u or %U), is not hidden and lists
// every scheme's x-scheme-handler/<scheme> type: then nothing is written, and
// a per-user entry that this service wrote earlier (from a build folder, say)
// is removed, since an entry of the same id in $XDG_DATA_HOME would shadow
// the installed one. An entry that a user made there (a copy of the installed
// one with changes) is left alone; ours carry only the keys written below.
// The same goes for an entry installed into the user's own prefix
// (`cmake --install --prefix ~/.local` puts it in $XDG_DATA_HOME itself): one
// that is not ours and starts this executable is used and never overwritten.
//
// Otherwise (a run from a build folder, a relocated prefix, no installed
// entry) a desktop entry $XDG_DATA_HOME/applications/<id>.desktop is written
// (Name, Exec with the quoted executable and the %u field code, without which
// a desktop starts the program without the link, MimeType with one
// x-scheme-handler/<scheme> per scheme, Icon), shown in menus like any
// application. Either way GIO then makes the entry of that id the default
// handler of each scheme's type, which writes $XDG_CONFIG_HOME/mimeapps.list,
// and update-desktop-database refreshes the user folder's cache when the
// folder changed and the tool exists. Runs at every start, so a moved
// executable is registered anew.
//
// Failures: the first failure is returned (the caller discards it); an
// unreadable installed entry counts as one that does not serve; the cache
// refresh runs in the background and its outcome is not awaited.

#include <optional>
#include <string>
#include <string_view>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <uvo/linux/glib_ptr.h>
#include <uvo/linux/services.h>

#include "desktop_entries.h"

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

std::string scheme_type(std::string const& scheme) { return "x-scheme-handler/" + scheme; }

// The entry read back, so that GIO knows it by its desktop id, made the
// default handler of every scheme's type.
Result<> set_as_default_handler(std::filesystem::path const& file, std::vector<std::string> const& schemes)
{
    auto info = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info)
        return fail("entrée de bureau " + file.string() + " illisible pour GIO");
    for (auto const& scheme : schemes) {
        GError* error = nullptr;
        std::string const type = scheme_type(scheme);
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), &error))
            return std::unexpected(Error::from_gerror("association de " + type + " impossible", error));
    }
    return {};
}

// Whether the entry in `file` serves every scheme by starting this executable.
bool entry_serves(std::filesystem::path const& file, SchemeRegistration const& r)
{
    auto loaded = load_key_file(file);
    if (!loaded || !*loaded)
        return false;  // unreadable: the desktop will not use it either
    return scheme_entry_serves(loaded->get(), r);
}

// Whether the entry in `file` is one this service wrote.
bool written_by_us(std::filesystem::path const& file)
{
    auto loaded = load_key_file(file);
    return loaded && *loaded && scheme_entry_written_by_us(loaded->get());
}

// The installed entry of this id that the desktop would use after the user
// folder (the first data folder that holds one), when it serves.
std::optional<std::filesystem::path> installed_entry_that_serves(SchemeRegistration const& r, std::string const& file_name)
{
    for (auto const& dir : r.system_data_dirs) {
        auto const file = dir / "applications" / file_name;
        if (::g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR))
            return entry_serves(file, r) ? std::optional(file) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

Result<> register_url_schemes(SchemeRegistration const& registration)
{
    auto const& r = registration;
    if (r.executable_path.empty() || r.executable_path.find('\0') != std::string::npos
        || !g_utf8_validate(r.executable_path.data(), static_cast<gssize>(r.executable_path.size()), nullptr))
        return fail("chemin de l'exécutable impossible dans une entrée de bureau");

    auto const folder = r.user_data_home / "applications";
    std::string const file_name = r.identifier + ".desktop";
    auto const file = folder / file_name;

    bool const user_entry = ::g_file_test(file.c_str(), G_FILE_TEST_EXISTS);
    bool const ours = user_entry && written_by_us(file);
    // An entry installed into the user's own prefix (~/.local), or one the
    // user made that starts this program, is used as it stands.
    if (user_entry && !ours && entry_serves(file, r))
        return set_as_default_handler(file, r.schemes);

    if (auto const installed = installed_entry_that_serves(r, file_name)) {
        if (ours) {
            auto removed = remove_file(file);
            if (!removed)
                return std::unexpected(removed.error().error);
            refresh_desktop_database(folder);
        }
        // A user's own entry of this id goes on shadowing the installed one.
        return set_as_default_handler(user_entry && !ours ? file : *installed, r.schemes);
    }

    KeyFilePtr const entry = make_scheme_entry(r);
    auto written = write_key_file(file, entry.get());
    if (!written)
        return std::unexpected(written.error().error);

    auto made_default = set_as_default_handler(file, r.schemes);
    refresh_desktop_database(folder);
    return made_default;
}

}  // namespace uvo::linux_backend
