#pragma once

// The page permissions of the whole application: the answers kept for the
// app's origin (permissions.h has the store and its rules) and what the
// engines and the windows' question bars ask of them. Each window's page
// session keeps its own questions waiting (page_session.h); the answers
// they get land here, for every window alike.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <uvo/core/permissions.h>
#include <uvo/shell/types.h>
#include <uvo/url/url.h>

namespace uvo::core {

class PermissionPrompts {
public:
    // `app_address` outlives the prompts.
    explicit PermissionPrompts(url::Url const& app_address)
        : m_address(app_address)
    {
    }

    // Reads the kept answers (none when the file cannot be read).
    void load(std::filesystem::path file);
    [[nodiscard]] PermissionStore const& store() const { return m_store; }

    // What the kept answers say to a request for all of `kinds` by the page
    // at `page_uri` (answer_permission).
    [[nodiscard]] PermissionAnswer answer(std::string_view page_uri, std::vector<PermissionKind> const& kinds) const;
    // The question for `kinds`, as the bar shows it (permission_bar).
    [[nodiscard]] shell::PermissionQuestion question(std::vector<PermissionKind> const& kinds) const;
    // Keeps the user's answer for each of `kinds`, for the app's origin, and
    // saves it at once (unsaved, it holds for this run).
    void remember(std::vector<PermissionKind> const& kinds, bool granted);

    // The kept answers to notification requests, origin by origin, the
    // granted first (Events::on_notification_permissions).
    [[nodiscard]] std::vector<std::pair<std::string, bool>> notification_answers() const;
    // navigator.permissions.query of the permission named `name` by
    // `origin`; none for a name that is not one of ours.
    [[nodiscard]] std::optional<shell::PermissionState> query(std::string_view name, std::string_view origin) const;

private:
    url::Url const& m_address;
    PermissionStore m_store;
};

}  // namespace uvo::core
