// Launch at login through XDG autostart entries.
//
// Where things live: the user entry is $XDG_CONFIG_HOME/autostart/<id>.desktop,
// the system entry <first folder of $XDG_CONFIG_DIRS>/autostart/<id>.desktop
// (/etc/xdg when the list is empty). A session starts an entry of either
// folder at log-in; a user entry overrides the system entry of the same name.
//
// What is written: a desktop entry (Type=Application, Name, Exec with the
// executable and "--au-demarrage" quoted by the Desktop Entry rules, Icon,
// X-GNOME-Autostart-enabled=true), atomically, through GKeyFile.
//
// Disabled: an entry with Hidden=true or X-GNOME-Autostart-enabled=false, which
// is what the desktops' start-up settings write into the user folder. The item
// is registered when the entry that wins exists and is not disabled.
//
// Failures: register writes the system entry when the system lets this
// process write there, otherwise (permission refused, read-only file system)
// the user entry, and then removes a user entry that would hide the system
// one. Unregister removes the system entry when allowed and the user entry;
// when a system entry stays that this user may not remove, it writes a user
// entry with Hidden=true instead, so that the application really stops
// starting for this user. Every other failure is returned as an error.

#include <filesystem>
#include <system_error>

#include <glib.h>

#include <uvo/linux/services.h>

#include "key_file.h"

namespace uvo::linux_backend {

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool disabled(GKeyFile* entry)
{
    auto flag = [&](char const* key, bool fallback) {
        GError* error = nullptr;
        gboolean const value = g_key_file_get_boolean(entry, kDesktopGroup, key, &error);
        if (error != nullptr) {
            g_clear_error(&error);  // a missing or unreadable value keeps the default
            return fallback;
        }
        return value != FALSE;
    };
    return flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) || !flag("X-GNOME-Autostart-enabled", true);
}

class XdgLoginItem final : public shell::LoginItemService {
public:
    explicit XdgLoginItem(AutostartSettings settings)
        : m_settings(std::move(settings))
    {
        std::string const file = m_settings.identifier + ".desktop";
        m_user_entry = m_settings.user_config_home / "autostart" / file;
        std::filesystem::path const system_dir = m_settings.system_config_dirs.empty() ? std::filesystem::path("/etc/xdg") : m_settings.system_config_dirs.front();
        m_system_entry = system_dir / "autostart" / file;
    }

    Result<bool> is_registered() override
    {
        for (auto const* path : { &m_user_entry, &m_system_entry }) {
            auto entry = load_key_file(*path);
            if (!entry)
                return std::unexpected(entry.error());
            if (*entry)
                return !disabled(entry->get());
        }
        return false;
    }

    Result<> register_item() override
    {
        auto entry = make_entry(false);
        if (!entry)
            return std::unexpected(entry.error());

        auto system = write_key_file(m_system_entry, entry->get());
        if (system) {
            // A disabled or unreadable user entry would hide the one just written.
            auto user = load_key_file(m_user_entry);
            if (!user || (*user && disabled(user->get()))) {
                auto removed = remove_file(m_user_entry);
                if (!removed)
                    return std::unexpected(removed.error().error);
            }
            return {};
        }
        if (!system.error().denied)
            return std::unexpected(system.error().error);

        auto user = write_key_file(m_user_entry, entry->get());
        if (!user)
            return std::unexpected(user.error().error);
        return {};
    }

    Result<> unregister_item() override
    {
        bool system_stays = false;
        std::error_code ignored;
        if (std::filesystem::exists(m_system_entry, ignored)) {
            auto removed = remove_file(m_system_entry);
            if (!removed && !removed.error().denied)
                return std::unexpected(removed.error().error);
            system_stays = !removed;
        }

        if (!system_stays) {
            auto removed = remove_file(m_user_entry);
            if (!removed)
                return std::unexpected(removed.error().error);
            return {};
        }
        auto hidden = make_entry(true);
        if (!hidden)
            return std::unexpected(hidden.error());
        auto written = write_key_file(m_user_entry, hidden->get());
        if (!written)
            return std::unexpected(written.error().error);
        return {};
    }

private:
    [[nodiscard]] Result<KeyFilePtr> make_entry(bool hidden) const
    {
        auto const& s = m_settings;
        if (s.executable_path.empty())
            return fail("chemin de l'exécutable vide");
        std::vector<std::string_view> texts { s.executable_path, s.entry_name, s.icon };
        texts.insert(texts.end(), s.arguments.begin(), s.arguments.end());
        for (auto text : texts) {
            if (has_nul(text) || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
                return fail("texte impossible dans une entrée de bureau : " + std::string(text.substr(0, text.find('\0'))));
        }

        KeyFilePtr entry { g_key_file_new() };
        g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
        g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_NAME, s.entry_name.c_str());
        g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec_line(s.executable_path, s.arguments).c_str());
        if (!s.icon.empty())
            g_key_file_set_string(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_ICON, s.icon.c_str());
        g_key_file_set_boolean(entry.get(), kDesktopGroup, "X-GNOME-Autostart-enabled", TRUE);
        if (hidden)
            g_key_file_set_boolean(entry.get(), kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, TRUE);
        return entry;
    }

    AutostartSettings m_settings;
    std::filesystem::path m_user_entry;
    std::filesystem::path m_system_entry;
};

}  // namespace

std::unique_ptr<shell::LoginItemService> make_login_item_service(AutostartSettings settings)
{
    return std::make_unique<XdgLoginItem>(std::move(settings));
}

}  // namespace uvo::linux_backend
