// The registry values Uvo writes and reads back on Windows, through the
// rules the Windows build runs (the login item's, the scheme record's),
// against a registry in memory. The first byte picks the case.
//  - 0 (mod 3): the rest, cut at its NUL bytes, is the executable path and
//    its arguments. Registering is refused only for an empty path or one
//    holding a double quote; the command line it writes, split as the C
//    runtime of uvo.exe splits it, gives back the path and the arguments; the
//    item is then registered, under the machine-wide key for a machine-wide
//    install that may write there (second byte, bits 1 and 0), under the
//    user's otherwise, and no longer once unregistered.
//  - 1: the same path's scheme record: refused exactly for an empty path or
//    one holding a double quote or a percent sign (which the shell would
//    take for one of its codes), leaving no value; otherwise the four values
//    of the class key, and its command, with the link (the second piece) in
//    place of %1 as the shell puts it, gives back the link whole as uvo.exe
//    reads it, for any link, and the path as the C runtime splits it. The
//    command of an older record ("<exe>" "%1") never reads as a link line.
//  - 2: the Run values and the approval records found in both roots are any
//    bytes, or missing, or unreadable: whether the item is registered is an
//    error only when a read failed for another reason than a missing value,
//    and otherwise true exactly when a Run value exists and every approval
//    record there approves (fewer than 8 bytes, or its last 8 all zero).
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <uvo/core/login_item.h>
#include <uvo/utf8/utf8.h>

#include "harness.h"
#include "url_schemes.h"

namespace {

using uvo::fuzz::check;
using uvo::fuzz::pieces_of;
using uvo::core::RegistryError;
using uvo::core::RegistryFailure;
using uvo::core::RegistryResult;
using uvo::core::RegistryRoot;

// Values by root, key and name; a root can refuse writes, a value can be
// unreadable.
class MemoryRegistry final : public uvo::core::Registry {
public:
    using Place = std::tuple<RegistryRoot, std::string, std::string>;
    std::map<Place, std::vector<std::uint8_t>> values;
    std::map<Place, RegistryFailure> unreadable;
    bool machine_denied = false;

    RegistryResult<std::vector<std::uint8_t>> read_value(RegistryRoot root, std::string_view key, std::string_view name) override
    {
        Place const place { root, std::string(key), std::string(name) };
        if (auto failure = unreadable.find(place); failure != unreadable.end())
            return std::unexpected(RegistryError { failure->second, "illisible" });
        auto found = values.find(place);
        if (found == values.end())
            return std::unexpected(RegistryError { RegistryFailure::NotFound, "absente" });
        return found->second;
    }
    RegistryResult<> write_string(RegistryRoot root, std::string_view key, std::string_view name, std::string_view data) override
    {
        if (root == RegistryRoot::LocalMachine && machine_denied)
            return std::unexpected(RegistryError { RegistryFailure::AccessDenied, "refusé" });
        values[{ root, std::string(key), std::string(name) }] = { data.begin(), data.end() };
        return {};
    }
    RegistryResult<> write_binary_existing_key(RegistryRoot root, std::string_view key, std::string_view name, std::span<std::uint8_t const> data) override
    {
        if (root == RegistryRoot::LocalMachine && machine_denied)
            return std::unexpected(RegistryError { RegistryFailure::AccessDenied, "refusé" });
        values[{ root, std::string(key), std::string(name) }] = { data.begin(), data.end() };
        return {};
    }
    RegistryResult<> delete_value(RegistryRoot root, std::string_view key, std::string_view name) override
    {
        if (root == RegistryRoot::LocalMachine && machine_denied)
            return std::unexpected(RegistryError { RegistryFailure::AccessDenied, "refusé" });
        if (values.erase({ root, std::string(key), std::string(name) }) == 0)
            return std::unexpected(RegistryError { RegistryFailure::NotFound, "absente" });
        return {};
    }

    [[nodiscard]] std::optional<std::string> text(RegistryRoot root, std::string_view key, std::string_view name) const
    {
        auto found = values.find({ root, std::string(key), std::string(name) });
        if (found == values.end())
            return std::nullopt;
        return std::string(found->second.begin(), found->second.end());
    }
};

// The install's scope as the test wants it.
class FixedScope final : public uvo::core::InstallScope {
public:
    explicit FixedScope(bool machine_wide) : m_machine_wide(machine_wide) { }
    bool is_machine_wide(std::string_view) override { return m_machine_wide; }

private:
    bool m_machine_wide;
};

// A command line split as the Microsoft C runtime splits it into argv: the
// program name up to the next double quote when it starts with one (no
// escapes there), else up to the first space or tab; then arguments parted by
// spaces and tabs, where 2n backslashes before a double quote give n and the
// quote opens or closes a quoted part, 2n+1 give n and a literal quote, and
// other backslashes are themselves.
std::vector<std::string> c_runtime_argv(std::string_view line)
{
    std::vector<std::string> argv;
    std::size_t at = 0;
    std::string program;
    if (!line.empty() && line[0] == '"') {
        auto const end = line.find('"', 1);
        program = line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
        at = end == std::string_view::npos ? line.size() : end + 1;
    } else {
        auto const end = line.find_first_of(" \t");
        program = line.substr(0, end);
        at = end == std::string_view::npos ? line.size() : end;
    }
    argv.push_back(program);
    while (true) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at == line.size())
            return argv;
        std::string argument;
        bool quoted = false;
        while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    argument += '"';  // "" inside quotes: a literal quote
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
            } else {
                argument.append(backslashes, '\\');
                if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t')))
                    argument += line[at++];
            }
        }
        argv.push_back(std::move(argument));
    }
}

void check_login_item(std::vector<std::string> const& pieces, bool machine_wide, bool machine_denied)
{
    MemoryRegistry registry;
    registry.machine_denied = machine_denied;
    FixedScope scope(machine_wide);
    uvo::core::LoginItemSettings settings { "Uvo", pieces.front(), { pieces.begin() + 1, pieces.end() } };
    uvo::core::RegistryLoginItem item(registry, scope, settings);
    std::string_view executable = settings.executable_path;
    if (executable.size() >= 2 && executable.front() == '"' && executable.back() == '"')
        executable = executable.substr(1, executable.size() - 2);
    bool const usable = !executable.empty() && executable.find('"') == std::string_view::npos;
    check(item.register_item().has_value() == usable);
    if (!usable)
        return;
    auto const root = machine_wide && !machine_denied ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser;
    auto const line = registry.text(root, uvo::core::kRunKey, "Uvo");
    auto const other = root == RegistryRoot::LocalMachine ? RegistryRoot::CurrentUser : RegistryRoot::LocalMachine;
    check(line.has_value() && !registry.text(other, uvo::core::kRunKey, "Uvo"));
    std::vector<std::string> expected { std::string(executable) };
    expected.insert(expected.end(), settings.args.begin(), settings.args.end());
    check(c_runtime_argv(*line) == expected);
    check(item.is_registered() == true);
    check(item.unregister_item().has_value());
    check(item.is_registered() == false);
}

void check_scheme_record(std::vector<std::string> const& pieces)
{
    std::string const& executable = pieces.front();
    std::string const link = pieces.size() > 1 ? pieces[1] : "uvo://auth?code=1";
    MemoryRegistry registry;
    uvo::windows_backend::SchemeRegistration const registration { { "uvo" }, "app.uvo.desktop", executable };
    bool const usable = !executable.empty() && executable.find_first_of("\"%") == std::string::npos;
    check(uvo::windows_backend::register_url_schemes(registry, registration).has_value() == usable);
    if (!usable) {
        check(registry.values.empty());
        return;
    }
    auto const root = RegistryRoot::CurrentUser;
    check(registry.text(root, "Software\\Classes\\uvo", "") == "URL:app.uvo.desktop protocol");
    check(registry.text(root, "Software\\Classes\\uvo", "URL Protocol") == "");
    check(registry.text(root, "Software\\Classes\\uvo\\DefaultIcon", "") == executable + ",0");
    auto command = registry.text(root, "Software\\Classes\\uvo\\shell\\open\\command", "");
    check(command.has_value() && registry.values.size() == 4);
    // The shell replaces its codes wherever they stand: the path holds none.
    auto const placeholder = command->find("%1");
    check(placeholder != std::string::npos && command->find('%', placeholder + 1) == std::string::npos && command->find('%') == placeholder);
    command->replace(placeholder, 2, link);
    check(uvo::windows_backend::link_of_command_line(*command) == link);
    auto const argv = c_runtime_argv(*command);
    check(argv.size() >= 2 && argv[0] == executable && argv[1] == uvo::windows_backend::kLinkMarker);
    check(!uvo::windows_backend::link_of_command_line("\"" + executable + "\" \"" + link + "\""));
}

void check_found_values(std::uint8_t layout, std::string_view bytes)
{
    // Two bits per value read: missing, present (a share of the bytes),
    // unreadable as refused, unreadable otherwise.
    MemoryRegistry registry;
    struct Read {
        RegistryRoot root;
        std::string_view key;
    };
    Read const reads[] = {
        { RegistryRoot::LocalMachine, uvo::core::kRunKey },
        { RegistryRoot::CurrentUser, uvo::core::kRunKey },
        { RegistryRoot::LocalMachine, uvo::core::kStartupApprovedKey },
        { RegistryRoot::CurrentUser, uvo::core::kStartupApprovedKey },
    };
    std::vector<std::string_view> shares;
    for (std::size_t i = 0, at = 0; i < 4; ++i) {
        std::size_t const length = i == 3 || at == bytes.size() ? bytes.size() - at : std::min(bytes.size() - at, std::size_t { static_cast<unsigned char>(bytes[at]) % 16u });
        shares.push_back(bytes.substr(at, length));
        at += length;
    }
    std::optional<bool> found_run;
    bool failed = false;
    bool disapproved = false;
    for (std::size_t i = 0; i < 4; ++i) {
        MemoryRegistry::Place const place { reads[i].root, std::string(reads[i].key), "Uvo" };
        switch ((layout >> (2 * i)) & 3) {
        case 0:
            break;
        case 1:
            registry.values[place] = { shares[i].begin(), shares[i].end() };
            if (i < 2)
                found_run = true;
            else if (!uvo::core::approval_record_approves(registry.values[place]))
                disapproved = true;
            break;
        case 2:
            registry.unreadable[place] = RegistryFailure::AccessDenied;
            failed = true;
            break;
        default:
            registry.unreadable[place] = RegistryFailure::Other;
            failed = true;
            break;
        }
    }
    FixedScope scope(true);
    uvo::core::RegistryLoginItem item(registry, scope, { "Uvo", "C:\\Uvo\\uvo.exe", { "--au-demarrage" } });
    auto const registered = item.is_registered();
    if (!registered) {
        check(failed);
        return;
    }
    if (!failed)
        check(*registered == (found_run.value_or(false) && !disapproved));
    else
        check(!*registered || (found_run && !disapproved));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::string_view const rest(reinterpret_cast<char const*>(data + 2), size - 2);
    switch (data[0] % 3) {
    case 0:
    case 1: {
        auto const pieces = pieces_of(rest);
        // Paths and arguments reach the rules as UTF-8 from UTF-16.
        for (auto const& piece : pieces) {
            if (!uvo::utf8::is_valid(piece))
                return 0;
        }
        if (data[0] % 3 == 0)
            check_login_item(pieces, (data[1] & 2) != 0, (data[1] & 1) != 0);
        else
            check_scheme_record(pieces);
        break;
    }
    default:
        check_found_values(data[1], rest);
        break;
    }
    return 0;
}
