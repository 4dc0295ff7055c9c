// Launch at login through XDG autostart entries: the rules of login_item.h.

#include <uvo/core/login_item.h>

namespace uvo::core {

AutostartLoginItem::AutostartLoginItem(std::unique_ptr<AutostartEntries> entries, std::string executable, InstallScope& scope)
    : m_entries(std::move(entries))
    , m_executable(std::move(executable))
    , m_scope(scope)
{
}

Result<bool> AutostartLoginItem::is_registered()
{
    for (auto place : { AutostartPlace::User, AutostartPlace::System }) {
        auto state = m_entries->state(place);
        if (!state)
            return std::unexpected(state.error());
        if (*state != AutostartEntryState::Missing)
            return *state == AutostartEntryState::Enabled;
    }
    return false;
}

Result<> AutostartLoginItem::register_item()
{
    if (!m_scope.is_machine_wide(m_executable)) {
        auto user = m_entries->write(AutostartPlace::User, false);
        if (!user)
            return std::unexpected(user.error().error);
        return {};
    }
    auto system = m_entries->write(AutostartPlace::System, false);
    if (system) {
        // A disabled or unreadable user entry would hide the one just written.
        auto user = m_entries->state(AutostartPlace::User);
        if (!user || *user == AutostartEntryState::Disabled) {
            auto removed = m_entries->remove(AutostartPlace::User);
            if (!removed)
                return std::unexpected(removed.error().error);
        }
        return {};
    }
    if (!system.error().denied)
        return std::unexpected(system.error().error);
    auto user = m_entries->write(AutostartPlace::User, false);
    if (!user)
        return std::unexpected(user.error().error);
    return {};
}

Result<> AutostartLoginItem::unregister_item()
{
    auto removed = m_entries->remove(AutostartPlace::System);
    if (!removed && !removed.error().denied)
        return std::unexpected(removed.error().error);
    if (removed) {
        auto user = m_entries->remove(AutostartPlace::User);
        if (!user)
            return std::unexpected(user.error().error);
        return {};
    }
    // A system entry stays: a hidden user entry stops it for this user.
    auto hidden = m_entries->write(AutostartPlace::User, true);
    if (!hidden)
        return std::unexpected(hidden.error().error);
    return {};
}

}  // namespace uvo::core
