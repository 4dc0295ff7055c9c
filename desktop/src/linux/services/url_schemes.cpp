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

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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

// The keys this service writes; an entry with no others is one it wrote.
constexpr std::array<std::string_view, 6> kWrittenKeys = {
    G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_KEY_NAME, G_KEY_FILE_DESKTOP_KEY_EXEC,
    G_KEY_FILE_DESKTOP_KEY_ICON, G_KEY_FILE_DESKTOP_KEY_TERMINAL, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
};

bool written_by_us(std::filesystem::path const& file)
{
    auto loaded = load_key_file(file);
    if (!loaded || !*loaded)
        return false;
    GKeyFile* entry = loaded->get();
    gsize group_count = 0;
    g_auto(GStrv) groups = g_key_file_get_groups(entry, &group_count);
    if (group_count != 1 || std::string_view(groups[0]) != kDesktopGroup)
        return false;
    g_auto(GStrv) keys = g_key_file_get_keys(entry, kDesktopGroup, nullptr, nullptr);
    for (gchar** key = keys; key && *key; ++key) {
        if (std::ranges::find(kWrittenKeys, std::string_view(*key)) == kWrittenKeys.end())
            return false;
    }
    return g_key_file_has_key(entry, kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
}

// The program that an Exec line's first word names: a path as it stands, or
// a bare name looked up in the $PATH folders, as a launcher would.
std::optional<std::filesystem::path> resolve_program(std::string const& program, std::string const& search_path)
{
    if (program.empty())
        return std::nullopt;
    if (program.find('/') != std::string::npos)
        return std::filesystem::path(program);
    std::string_view rest = search_path;
    while (true) {
        auto const colon = rest.find(':');
        std::string_view const folder = rest.substr(0, colon);
        if (!folder.empty()) {
            std::filesystem::path const candidate = std::filesystem::path(folder) / program;
            if (::g_file_test(candidate.c_str(), G_FILE_TEST_IS_EXECUTABLE) && !::g_file_test(candidate.c_str(), G_FILE_TEST_IS_DIR))
                return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// Whether an Exec line starts `executable` with a link: its first word, looked
// up as a launcher would, is that file, and a %u or %U field code follows.
bool starts_with_a_link(char const* exec, SchemeRegistration const& r)
{
    gint argc = 0;
    g_auto(GStrv) argv = nullptr;
    if (exec == nullptr || !g_shell_parse_argv(exec, &argc, &argv, nullptr) || argc < 2)
        return false;
    bool takes_link = false;
    for (gint i = 1; i < argc && !takes_link; ++i)
        takes_link = std::string_view(argv[i]) == "%u" || std::string_view(argv[i]) == "%U";
    auto const program = resolve_program(argv[0], r.search_path);
    std::error_code error;
    return takes_link && program && std::filesystem::equivalent(*program, r.executable_path, error);
}

// Whether the entry serves every scheme by starting this executable.
bool entry_serves(std::filesystem::path const& file, SchemeRegistration const& r)
{
    auto loaded = load_key_file(file);
    if (!loaded || !*loaded)
        return false;  // unreadable: the desktop will not use it either
    GKeyFile* entry = loaded->get();
    g_autofree gchar* type = g_key_file_get_string(entry, kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr);
    g_autofree gchar* exec = g_key_file_get_string(entry, kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (type == nullptr || std::string_view(type) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION
        || g_key_file_get_boolean(entry, kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr)
        || !starts_with_a_link(exec, r))
        return false;
    g_auto(GStrv) types = g_key_file_get_string_list(entry, kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, nullptr, nullptr);
    for (auto const& scheme : r.schemes) {
        std::string const wanted = scheme_type(scheme);
        bool listed = false;
        for (gchar** t = types; t && *t && !listed; ++t)
            listed = wanted == *t;
        if (!listed)
            return false;
    }
    return true;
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

    std::string mime_types;
    for (auto const& scheme : r.schemes)
        mime_types += scheme_type(scheme) + ";";

    KeyFilePtr entry { g_key_file_new() };
    g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_NAME, r.product_name.c_str());
    g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, (quote_exec_argument(r.executable_path) + " %u").c_str());
    if (!r.icon.empty())
        g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_ICON, r.icon.c_str());
    g_key_file_set_boolean(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, mime_types.c_str());

    auto written = write_key_file(file, entry.get());
    if (!written)
        return std::unexpected(written.error().error);

    auto made_default = set_as_default_handler(file, r.schemes);
    refresh_desktop_database(folder);
    return made_default;
}

}  // namespace uvo::linux_backend
