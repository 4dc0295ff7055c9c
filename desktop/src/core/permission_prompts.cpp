#include <uvo/core/permission_prompts.h>

namespace uvo::core {

void PermissionPrompts::load(std::filesystem::path file)
{
    m_store = PermissionStore::load(std::move(file));
}

PermissionAnswer PermissionPrompts::answer(std::string_view page_uri, std::vector<PermissionKind> const& kinds) const
{
    return answer_permission(m_address, page_uri, kinds, m_store);
}

shell::PermissionQuestion PermissionPrompts::question(std::vector<PermissionKind> const& kinds) const
{
    return permission_bar(m_address, kinds);
}

void PermissionPrompts::remember(std::vector<PermissionKind> const& kinds, bool granted)
{
    auto const origin = m_address.origin().serialize();
    for (auto kind : kinds)
        m_store.set(origin, kind, granted);
    (void)m_store.save(); // unsaved, the answer holds for this run
}

std::vector<std::pair<std::string, bool>> PermissionPrompts::notification_answers() const
{
    std::vector<std::pair<std::string, bool>> answers;
    for (bool granted : { true, false }) {
        for (auto& origin : m_store.origins_with(PermissionKind::Notifications, granted))
            answers.emplace_back(std::move(origin), granted);
    }
    return answers;
}

std::optional<shell::PermissionState> PermissionPrompts::query(std::string_view name, std::string_view origin) const
{
    auto const kind = permission_kind_named(name);
    if (!kind)
        return std::nullopt;
    switch (answer(origin, { *kind })) {
    case PermissionAnswer::Grant: return shell::PermissionState::Granted;
    case PermissionAnswer::Deny: return shell::PermissionState::Denied;
    case PermissionAnswer::Ask: break;
    }
    return shell::PermissionState::Prompt;
}

}  // namespace uvo::core
