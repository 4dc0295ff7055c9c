#include "url_schemes.h"

#include <utility>

namespace uvo::windows_backend {

namespace {

// The shell replaces %1, %L, %* and its other codes wherever they stand in
// the command, the program's path included, and has no escape for a percent
// sign; a double quote would end the quoted path.
bool fits_a_command(std::string_view executable)
{
    return !executable.empty() && executable.find_first_of("\"%") == std::string_view::npos;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::string scheme_command(std::string_view executable)
{
    std::string command = "\"";
    command.append(executable).append("\" ").append(kLinkMarker).append(" %1");
    return command;
}

std::optional<std::string> link_of_command_line(std::string_view command_line)
{
    // The program's name ends, as the C runtime reads it, at the first blank
    // outside double quotes.
    std::size_t at = 0;
    for (bool quoted = false; at < command_line.size() && (quoted || !is_blank(command_line[at])); ++at) {
        if (command_line[at] == '"')
            quoted = !quoted;
    }
    while (at < command_line.size() && is_blank(command_line[at]))
        ++at;
    std::string_view const rest = command_line.substr(at);
    if (!rest.starts_with(kLinkMarker))
        return std::nullopt;
    if (rest.size() == kLinkMarker.size())
        return std::string();
    if (!is_blank(rest[kLinkMarker.size()]))
        return std::nullopt;
    return std::string(rest.substr(kLinkMarker.size() + 1));
}

Result<> register_url_schemes(core::Registry& registry, SchemeRegistration const& registration)
{
    std::string const& exe = registration.executable_path;
    if (!fits_a_command(exe)) {
        // No record rather than one whose command the shell would alter: the
        // command an older version left for this path goes too.
        for (std::string const& scheme : registration.schemes)
            (void)registry.delete_value(core::RegistryRoot::CurrentUser, "Software\\Classes\\" + scheme + "\\shell\\open\\command", "");
        return fail("liens non enregistrés: le chemin du programme, vide ou contenant un guillemet ou un signe %, ne peut pas figurer dans la commande du schéma: " + exe);
    }
    for (std::string const& scheme : registration.schemes) {
        std::string const key = "Software\\Classes\\" + scheme;
        struct Value {
            std::string key;
            std::string_view name;
            std::string data;
        };
        Value const values[] = {
            { key, "", "URL:" + registration.identifier + " protocol" },
            { key, "URL Protocol", "" },
            { key + "\\DefaultIcon", "", exe + ",0" },
            { key + "\\shell\\open\\command", "", scheme_command(exe) },
        };
        for (Value const& value : values) {
            auto written = registry.write_string(core::RegistryRoot::CurrentUser, value.key, value.name, value.data);
            if (!written)
                return fail(written.error().message);
        }
    }
    return {};
}

WindowsUrlSchemeService::WindowsUrlSchemeService(core::Registry& registry, SchemeRegistration registration)
    : m_registry(registry)
    , m_registration(std::move(registration))
{
}

Result<> WindowsUrlSchemeService::register_schemes()
{
    return register_url_schemes(m_registry, m_registration);
}

}  // namespace uvo::windows_backend
