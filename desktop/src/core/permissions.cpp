#include <uvo/core/permissions.h>

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include <uvo/core/app_address.h>
#include <uvo/core/window_state.h>
#include <uvo/system/files.h>

namespace uvo::core {

namespace {

std::string_view wish(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::Notifications: return "vous envoyer des notifications";
    case PermissionKind::Camera: return "utiliser votre caméra";
    case PermissionKind::Microphone: return "utiliser votre micro";
    case PermissionKind::Location: return "connaître votre position";
    case PermissionKind::ClipboardRead: return "lire le contenu du presse-papiers";
    case PermissionKind::Unknown: break;
    }
    return {};
}

bool contains(std::vector<PermissionKind> const& kinds, PermissionKind kind)
{
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

std::string_view permission_key(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::Notifications: return "notifications";
    case PermissionKind::Camera: return "camera";
    case PermissionKind::Microphone: return "microphone";
    case PermissionKind::Location: return "geolocation";
    case PermissionKind::ClipboardRead: return "clipboard-read";
    case PermissionKind::Unknown: break;
    }
    return {};
}

std::optional<PermissionKind> permission_kind_named(std::string_view key)
{
    for (auto kind : { PermissionKind::Notifications, PermissionKind::Camera, PermissionKind::Microphone, PermissionKind::Location, PermissionKind::ClipboardRead }) {
        if (permission_key(kind) == key)
            return kind;
    }
    return std::nullopt;
}

std::map<std::string, std::map<std::string, bool>> PermissionStore::parse(std::string_view text)
{
    std::map<std::string, std::map<std::string, bool>> out;
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return out;
    for (auto const& [origin, kinds] : json.items()) {
        if (!kinds.is_object())
            continue;
        for (auto const& [key, value] : kinds.items()) {
            if (value.is_boolean())
                out[origin][key] = value.get<bool>();
        }
    }
    return out;
}

PermissionStore PermissionStore::load(std::filesystem::path file)
{
    PermissionStore store(file);
    // A few answers per origin; a FIFO or a huge file is not read.
    if (auto text = system::read_regular_file(file, kMaxStateFileBytes))
        store.m_entries = parse(*text);
    return store;
}

std::string PermissionStore::serialize() const
{
    nlohmann::json json = nlohmann::json::object();
    for (auto const& [origin, kinds] : m_entries) {
        for (auto const& [key, granted] : kinds)
            json[origin][key] = granted;
    }
    return json.dump(2);
}

std::optional<bool> PermissionStore::get(std::string_view origin, PermissionKind kind) const
{
    auto it = m_entries.find(std::string(origin));
    if (it == m_entries.end())
        return std::nullopt;
    auto found = it->second.find(std::string(permission_key(kind)));
    if (found == it->second.end())
        return std::nullopt;
    return found->second;
}

void PermissionStore::set(std::string const& origin, PermissionKind kind, bool granted)
{
    m_entries[origin][std::string(permission_key(kind))] = granted;
}

Result<> PermissionStore::save() const
{
    return system::save_file(m_file, serialize());
}

std::vector<std::string> PermissionStore::origins_with(PermissionKind kind, bool granted) const
{
    std::vector<std::string> out;
    for (auto const& [origin, kinds] : m_entries) {
        auto found = kinds.find(std::string(permission_key(kind)));
        if (found != kinds.end() && found->second == granted)
            out.push_back(origin);
    }
    return out;
}

PermissionAnswer answer_permission(url::Url const& app_address, std::string_view page_uri,
    std::vector<PermissionKind> const& kinds, PermissionStore const& store)
{
    auto page = url::parse(page_uri);
    // A kind none of ours is never given, nor asked about.
    if (!page || kinds.empty() || contains(kinds, PermissionKind::Unknown))
        return PermissionAnswer::Deny;
    if (!same_origin_as_app(app_address, *page))
        return PermissionAnswer::Deny;
    auto const origin = app_address.origin().serialize();
    bool all_granted = true;
    for (auto kind : kinds) {
        auto const stored = store.get(origin, kind);
        if (stored == false)
            return PermissionAnswer::Deny;
        if (!stored)
            all_granted = false;
    }
    return all_granted ? PermissionAnswer::Grant : PermissionAnswer::Ask;
}

std::string permission_question(url::Url const& app_address, std::vector<PermissionKind> const& kinds)
{
    std::string text = "« " + app_address.host() + " » souhaite ";
    if (contains(kinds, PermissionKind::Camera) && contains(kinds, PermissionKind::Microphone)) {
        text += "utiliser votre caméra et votre micro";
    } else {
        bool first = true;
        for (auto kind : kinds) {
            if (!first)
                text += " et ";
            text += wish(kind);
            first = false;
        }
    }
    return text + ".";
}

shell::PermissionQuestion permission_bar(url::Url const& app_address, std::vector<PermissionKind> const& kinds)
{
    return {
        permission_question(app_address, kinds),
        std::string(kAllowLabel),
        std::string(kDenyLabel),
        shell::PermissionAnswer::Refuse,
        shell::PermissionAnswer::Dismissed,
    };
}

}  // namespace uvo::core
