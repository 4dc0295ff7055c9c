// Where the XDG autostart entries live and what they hold; the rules of
// launch at login over them are core::AutostartLoginItem's (login_item.h).
//
// What is written: a desktop entry (Type=Application, Name, Exec with the
// executable and "--au-demarrage" quoted by the Desktop Entry rules, Icon,
// X-GNOME-Autostart-enabled=true, Hidden=true for the entry that hides a
// system one), atomically, through GKeyFile (key_file.h).

#include <filesystem>
#include <system_error>

#include <glib.h>

#include <uvo/core/login_item.h>
#include <uvo/linux/services.h>

#include "desktop_entries.h"

namespace uvo::linux_backend {

namespace {

core::AutostartFailure failure(FileFailure const& file)
{
    return core::AutostartFailure { file.denied, file.error };
}

class XdgAutostartEntries final : public core::AutostartEntries {
public:
    explicit XdgAutostartEntries(AutostartSettings settings)
        : m_settings(std::move(settings))
    {
        // Built from m_settings because the parameter has been moved from. An identifier "demo"
        // gives "demo.desktop" in both folders.
        std::string const file = m_settings.identifier + ".desktop";
        m_user_entry = m_settings.user_config_home / "autostart" / file;
        // Only the first system folder is considered, the one with the highest precedence in the
        // XDG rules; /etc/xdg is the default those rules give for an empty list.
        std::filesystem::path const system_dir = m_settings.system_config_dirs.empty() ? std::filesystem::path("/etc/xdg") : m_settings.system_config_dirs.front();
        m_system_entry = system_dir / "autostart" / file;
    }

    Result<core::AutostartEntryState> state(core::AutostartPlace place) override
    {
        auto entry = load_key_file(path(place));
        if (!entry)
            return std::unexpected(entry.error());
        if (!*entry)
            return core::AutostartEntryState::Missing;
        return autostart_entry_disabled(entry->get()) ? core::AutostartEntryState::Disabled : core::AutostartEntryState::Enabled;
    }

    core::AutostartResult<> write(core::AutostartPlace place, bool hidden) override
    {
        auto entry = make_autostart_entry(m_settings, hidden);
        if (!entry)
            return std::unexpected(core::AutostartFailure { false, entry.error() });
        auto written = write_key_file(path(place), entry->get());
        if (!written)
            return std::unexpected(failure(written.error()));
        return {};
    }

    core::AutostartResult<> remove(core::AutostartPlace place) override
    {
        // What is not there is removed, whatever the folder would let us do.
        std::error_code ignored;
        if (!std::filesystem::exists(path(place), ignored))
            return {};
        auto removed = remove_file(path(place));
        if (!removed)
            return std::unexpected(failure(removed.error()));
        return {};
    }

private:
    [[nodiscard]] std::filesystem::path const& path(core::AutostartPlace place) const
    {
        return place == core::AutostartPlace::User ? m_user_entry : m_system_entry;
    }

    AutostartSettings m_settings;
    std::filesystem::path m_user_entry;
    std::filesystem::path m_system_entry;
};

}  // namespace

std::unique_ptr<shell::LoginItemService> make_login_item_service(AutostartSettings settings)
{
    std::string executable = settings.executable_path;
    return std::make_unique<core::AutostartLoginItem>(std::make_unique<XdgAutostartEntries>(std::move(settings)), std::move(executable), core::system_install_scope());
}

}  // namespace uvo::linux_backend
