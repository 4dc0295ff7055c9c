// Where the application's URL-scheme entries live and what the desktop
// makes of them; which entry handles the links, and when ours is removed,
// are the rules of core::XdgSchemeHandler (scheme_handler.h).
//
// The user entry is $XDG_DATA_HOME/applications/<id>.desktop, the installed
// one the first $XDG_DATA_DIRS folder's that holds one. An entry is read as
// the desktop reads it and ours is made by desktop_entries.h; it is written
// atomically (key_file.h). Making an entry the default handler goes through
// GIO, which writes $XDG_CONFIG_HOME/mimeapps.list, and
// update-desktop-database refreshes the user folder's cache when the folder
// changed and the tool exists, in the background, its outcome not awaited.
//
// An executable path that a desktop entry cannot carry (empty, a NUL, not
// UTF-8) is an error before anything is read.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <uvo/core/scheme_handler.h>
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

class XdgSchemeEntries final : public core::SchemeEntries {
public:
    explicit XdgSchemeEntries(SchemeRegistration registration)
        : m_registration(std::move(registration))
        , m_folder(m_registration.user_data_home / "applications")
        , m_file_name(m_registration.identifier + ".desktop")
    {
    }

    Result<std::optional<core::SchemeEntry>> read(core::SchemeEntryPlace place) override
    {
        auto const file = path(place);
        if (!file)
            return std::nullopt;
        auto loaded = load_key_file(*file);
        if (!loaded)
            return std::unexpected(loaded.error());
        if (!*loaded)
            return std::nullopt;
        return core::SchemeEntry { scheme_entry_serves(loaded->get(), m_registration), scheme_entry_written_by_us(loaded->get()) };
    }

    Result<> write_own() override
    {
        KeyFilePtr const entry = make_scheme_entry(m_registration);
        auto written = write_key_file(user_file(), entry.get());
        if (!written)
            return std::unexpected(written.error().error);
        refresh_desktop_database(m_folder);
        return {};
    }

    Result<> remove_own() override
    {
        auto removed = remove_file(user_file());
        if (!removed)
            return std::unexpected(removed.error().error);
        refresh_desktop_database(m_folder);
        return {};
    }

    Result<> make_default(core::SchemeEntryPlace place) override
    {
        auto const file = path(place);
        if (!file)
            return fail("aucune entrée de bureau installée");
        return set_as_default_handler(*file, m_registration.schemes);
    }

private:
    [[nodiscard]] std::filesystem::path user_file() const { return m_folder / m_file_name; }

    // The user entry's path, or the installed one the desktop reads after
    // it: the first data folder that holds one; none when no folder does.
    [[nodiscard]] std::optional<std::filesystem::path> path(core::SchemeEntryPlace place) const
    {
        if (place == core::SchemeEntryPlace::User)
            return user_file();
        for (auto const& dir : m_registration.system_data_dirs) {
            auto const file = dir / "applications" / m_file_name;
            if (::g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR))
                return file;
        }
        return std::nullopt;
    }

    SchemeRegistration m_registration;
    std::filesystem::path m_folder;
    std::string m_file_name;
};

}  // namespace

Result<> register_url_schemes(SchemeRegistration const& registration)
{
    auto const& path = registration.executable_path;
    if (path.empty() || path.find('\0') != std::string::npos || !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
        return fail("chemin de l'exécutable impossible dans une entrée de bureau");
    core::XdgSchemeHandler handler(std::make_unique<XdgSchemeEntries>(registration));
    return handler.register_schemes();
}

}  // namespace uvo::linux_backend
