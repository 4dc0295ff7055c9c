#include "desktop_entries.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace uvo::linux_backend {

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string scheme_type(std::string const& scheme) { return "x-scheme-handler/" + scheme; }

// The keys make_scheme_entry writes; an entry with no others is one it wrote.
constexpr std::array<std::string_view, 6> kWrittenKeys = {
    G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_KEY_NAME, G_KEY_FILE_DESKTOP_KEY_EXEC,
    G_KEY_FILE_DESKTOP_KEY_ICON, G_KEY_FILE_DESKTOP_KEY_TERMINAL, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
};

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

// Whether an Exec line starts `executable` with a link: read as a desktop
// reads it, its program (looked up as a launcher would) is that file and the
// link is one of its arguments.
bool starts_with_a_link(char const* exec, SchemeRegistration const& r)
{
    constexpr std::string_view kLink = "uvo:lien";
    auto const argv = exec != nullptr ? exec_arguments(exec, kLink) : std::nullopt;
    if (!argv || std::ranges::find(argv->begin() + 1, argv->end(), kLink) == argv->end())
        return false;
    auto const program = resolve_program(argv->front(), r.search_path);
    std::error_code error;
    return program && std::filesystem::equivalent(*program, r.executable_path, error);
}

}  // namespace

Result<KeyFilePtr> make_autostart_entry(AutostartSettings const& s, bool hidden)
{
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

bool autostart_entry_disabled(GKeyFile* entry)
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

KeyFilePtr make_scheme_entry(SchemeRegistration const& r)
{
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
    return entry;
}

bool scheme_entry_written_by_us(GKeyFile* entry)
{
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

bool scheme_entry_serves(GKeyFile* entry, SchemeRegistration const& r)
{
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

}  // namespace uvo::linux_backend
