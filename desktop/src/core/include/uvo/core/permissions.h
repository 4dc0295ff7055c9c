#pragma once

// What pages may use of the computer beyond the page: notifications, the
// camera, the microphone, the location, reading the clipboard. Only the app's
// own origin may ask, and it asks the user once per kind: the answer, yes or
// no, is kept in the application's data folder ("permissions.json") and
// given again without a question on later requests and later runs. A request
// from any other origin (a foreign page, a foreign frame) is refused without
// a question. A question dismissed without an answer refuses this once and
// is asked again next time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/base/error.h>
#include <uvo/shell/types.h>
#include <uvo/url/url.h>

namespace uvo::core {

using shell::PermissionKind;

// The key a kind is stored under: "notifications", "camera", "microphone",
// "geolocation", "clipboard-read".
[[nodiscard]] std::string_view permission_key(PermissionKind kind);
// The kind stored under a key (also the Permissions API's name); none for
// any other text.
[[nodiscard]] std::optional<PermissionKind> permission_kind_named(std::string_view key);

enum class PermissionAnswer : std::uint8_t {
    Grant,
    Deny,
    Ask,
};

class PermissionStore {
public:
    static constexpr std::string_view kFileName = "permissions.json";

    PermissionStore() = default;
    explicit PermissionStore(std::filesystem::path file) : m_file(std::move(file)) { }

    // Any failure gives an empty store; entries of the wrong type are skipped.
    [[nodiscard]] static PermissionStore load(std::filesystem::path file);
    // {"https://uvo.app": {"notifications": true, "camera": false}}
    [[nodiscard]] static std::map<std::string, std::map<std::string, bool>> parse(std::string_view text);
    [[nodiscard]] std::string serialize() const;

    [[nodiscard]] std::optional<bool> get(std::string_view origin, PermissionKind kind) const;
    void set(std::string const& origin, PermissionKind kind, bool granted);
    // Writes the file atomically (creating its folder).
    [[nodiscard]] Result<> save() const;

    // The origins with a stored answer for `kind`.
    [[nodiscard]] std::vector<std::string> origins_with(PermissionKind kind, bool granted) const;

private:
    std::filesystem::path m_file;
    std::map<std::string, std::map<std::string, bool>> m_entries;
};

// The answer to a request for all of `kinds` made by a page at `page_uri`:
// Deny for any origin but the app's, and for a kind none of ours
// (PermissionKind::Unknown, or none at all); for the app's, Grant when every
// kind is granted, Deny when one is refused, else Ask.
[[nodiscard]] PermissionAnswer answer_permission(url::Url const& app_address, std::string_view page_uri,
    std::vector<PermissionKind> const& kinds, PermissionStore const& store);

// The question's text: "« uvo.app » souhaite utiliser votre caméra et votre micro."
[[nodiscard]] std::string permission_question(url::Url const& app_address, std::vector<PermissionKind> const& kinds);
inline constexpr std::string_view kAllowLabel = "Autoriser";
inline constexpr std::string_view kDenyLabel = "Refuser";
// The question bar: the text, "Autoriser" and "Refuser", the keyboard focus
// on "Refuser" (Return refuses; Tab, then Return, allows), Escape dismisses.
[[nodiscard]] shell::PermissionQuestion permission_bar(url::Url const& app_address, std::vector<PermissionKind> const& kinds);

}  // namespace uvo::core
