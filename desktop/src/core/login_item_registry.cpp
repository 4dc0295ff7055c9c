#include <uvo/core/login_item.h>

#include <algorithm>

namespace uvo::core {

namespace {

Error to_error(RegistryError const& error)
{
    return Error::from_text(error.message);
}

bool is_missing(RegistryResult<> const& result)
{
    return !result && result.error().kind == RegistryFailure::NotFound;
}

bool needs_quotes(std::string_view argument)
{
    return argument.empty() || argument.find_first_of(" \t\"") != std::string_view::npos;
}

// The Windows command-line quoting: backslashes are literal unless they come
// before a double quote, so a run of them is doubled before an inner quote
// (which is then escaped) and before the closing quote.
void append_quoted(std::string& out, std::string_view argument)
{
    out += '"';
    std::size_t backslashes = 0;
    for (char const c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
}

// "\\?\C:\…" as "C:\…", whose folders are walked up to the drive's root
// (the prefixed form's last step would be the volume itself).
std::string_view without_extended_length_prefix(std::string_view path)
{
    constexpr std::string_view prefix = "\\\\?\\";
    if (path.starts_with(prefix) && path.size() >= prefix.size() + 3 && path[prefix.size() + 1] == ':' && path[prefix.size() + 2] == '\\')
        return path.substr(prefix.size());
    return path;
}

}  // namespace

bool approval_record_approves(std::span<std::uint8_t const> record)
{
    if (record.size() < 8)
        return true;
    auto const last = record.last(8);
    return std::all_of(last.begin(), last.end(), [](std::uint8_t byte) { return byte == 0; });
}

std::string windows_command_line(std::string_view executable, std::vector<std::string> const& args)
{
    std::string line;
    line += '"';
    line += executable;
    line += '"';
    for (auto const& argument : args) {
        line += ' ';
        if (needs_quotes(argument))
            append_quoted(line, argument);
        else
            line += argument;
    }
    return line;
}

RegistryLoginItem::RegistryLoginItem(Registry& registry, InstallScope& scope, LoginItemSettings settings)
    : m_registry(registry)
    , m_scope(scope)
    , m_settings(std::move(settings))
{
}

Result<bool> RegistryLoginItem::is_registered()
{
    auto const& name = m_settings.entry_name;
    bool found = false;
    for (auto const root : { RegistryRoot::LocalMachine, RegistryRoot::CurrentUser }) {
        auto value = m_registry.read_value(root, kRunKey, name);
        if (value) {
            found = true;
            break;
        }
        if (value.error().kind != RegistryFailure::NotFound)
            return std::unexpected(to_error(value.error()));
    }
    if (!found)
        return false;
    for (auto const root : { RegistryRoot::LocalMachine, RegistryRoot::CurrentUser }) {
        auto record = m_registry.read_value(root, kStartupApprovedKey, name);
        if (!record) {
            if (record.error().kind != RegistryFailure::NotFound)
                return std::unexpected(to_error(record.error()));
            continue;
        }
        if (!approval_record_approves(*record))
            return false;
    }
    return true;
}

RegistryResult<> RegistryLoginItem::register_under(RegistryRoot root, std::string const& command_line)
{
    auto const& name = m_settings.entry_name;
    if (auto written = m_registry.write_string(root, kRunKey, name, command_line); !written)
        return written;
    auto approved = m_registry.write_binary_existing_key(root, kStartupApprovedKey, name, kApprovedRecord);
    if (is_missing(approved))
        return {};  // the system keeps no approval records here yet
    return approved;
}

Result<> RegistryLoginItem::register_item()
{
    std::string_view executable = m_settings.executable_path;
    if (executable.size() >= 2 && executable.front() == '"' && executable.back() == '"')
        executable = executable.substr(1, executable.size() - 2);
    if (executable.empty() || executable.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos)
        return fail("chemin de l'exécutable inutilisable pour le lancement à l'ouverture de session");
    for (auto const& argument : m_settings.args) {
        if (argument.find('\0') != std::string::npos)
            return fail("argument inutilisable pour le lancement à l'ouverture de session");
    }
    auto const command_line = windows_command_line(executable, m_settings.args);

    if (m_scope.is_machine_wide(without_extended_length_prefix(executable))) {
        auto machine = register_under(RegistryRoot::LocalMachine, command_line);
        if (machine)
            return {};
        if (machine.error().kind != RegistryFailure::AccessDenied)
            return std::unexpected(to_error(machine.error()));
    }
    auto user = register_under(RegistryRoot::CurrentUser, command_line);
    if (!user)
        return std::unexpected(to_error(user.error()));
    return {};
}

Result<> RegistryLoginItem::unregister_item()
{
    auto const& name = m_settings.entry_name;
    auto machine = m_registry.delete_value(RegistryRoot::LocalMachine, kRunKey, name);
    if (!machine && !is_missing(machine) && machine.error().kind != RegistryFailure::AccessDenied)
        return std::unexpected(to_error(machine.error()));
    // The approval records stay: the system owns them.
    auto user = m_registry.delete_value(RegistryRoot::CurrentUser, kRunKey, name);
    if (!user && !is_missing(user))
        return std::unexpected(to_error(user.error()));
    return {};
}

}  // namespace uvo::core
