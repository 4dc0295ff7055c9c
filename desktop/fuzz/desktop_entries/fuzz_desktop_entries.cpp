// The desktop entries Uvo writes and reads back: the autostart entry and the
// URL-scheme entry. The first byte picks the case.
//  - Even: the rest, cut at its NUL bytes, is an executable path and its
//    arguments. The autostart entry is made (refused only for an empty path
//    or a text that is no UTF-8), saved and loaded as the service does; its
//    Exec line, read as a desktop reads it, gives the same path and
//    arguments, and it is disabled exactly when written hidden. The scheme
//    entry of the same path, read back with the second piece as the link,
//    gives the path and the link alone, is one Uvo wrote, and, for a program
//    of that name that exists, serves the scheme.
//  - Odd: the rest is an entry file found in place of Uvo's. Reading it fails
//    only as an error value, never trips a sanitizer, and an entry read as
//    one that serves the scheme starts a program with the link as one of its
//    arguments.
#include <algorithm>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "desktop_entries.h"
#include "harness.h"
#include "scratch_folder.h"

namespace {

using uvo::fuzz::check;
using uvo::fuzz::pieces_of;
using namespace uvo::linux_backend;

bool is_utf8(std::string const& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

std::string exec_of(GKeyFile* entry)
{
    g_autofree gchar* exec = g_key_file_get_string(entry, kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    check(exec != nullptr);
    return exec;
}

// Saved as the services save it, and loaded back.
KeyFilePtr saved_and_loaded(GKeyFile* entry, std::string_view name)
{
    auto const file = uvo::fuzz::scratch_folder() / "entries" / name;
    check(write_key_file(file, entry).has_value());
    auto loaded = load_key_file(file);
    check(loaded && *loaded);
    return std::move(*loaded);
}

void check_autostart_entry(std::vector<std::string> const& pieces, bool hidden)
{
    AutostartSettings const settings {
        .identifier = "app.uvo.desktop",
        .entry_name = "Uvo",
        .executable_path = pieces.front(),
        .arguments = { pieces.begin() + 1, pieces.end() },
        .icon = "app.uvo.desktop",
        .user_config_home = {},
        .system_config_dirs = {},
    };
    auto made = make_autostart_entry(settings, hidden);
    bool const writable = !pieces.front().empty() && std::ranges::all_of(pieces, is_utf8);
    check(made.has_value() == writable);
    if (!made)
        return;
    auto const entry = saved_and_loaded(made->get(), "autostart.desktop");
    check(exec_arguments(exec_of(entry.get())) == pieces);
    check(autostart_entry_disabled(entry.get()) == hidden);
}

void check_scheme_entry(std::vector<std::string> const& pieces)
{
    std::string const& executable = pieces.front();
    std::string const link = pieces.size() > 1 ? pieces[1] : "uvo://auth?code=1";
    if (executable.empty() || !is_utf8(executable))
        return;  // refused before any entry is made
    SchemeRegistration registration {
        .identifier = "app.uvo.desktop",
        .product_name = "Uvo",
        .executable_path = executable,
        .icon = "app.uvo.desktop",
        .schemes = { "uvo" },
        .user_data_home = {},
        .system_data_dirs = {},
        .search_path = "",
    };
    auto const made = make_scheme_entry(registration);
    auto const entry = saved_and_loaded(made.get(), "scheme.desktop");
    check(exec_arguments(exec_of(entry.get()), link) == std::vector<std::string> { executable, link });
    check(scheme_entry_written_by_us(entry.get()));
    // A program of that name, to be found.
    if (executable.find('/') == std::string::npos && executable.size() < 200 && executable != "." && executable != "..") {
        auto const program = uvo::fuzz::scratch_folder() / "bin" / executable;
        std::filesystem::create_directories(program.parent_path());
        uvo::fuzz::write_bytes(program, "");
        registration.executable_path = program.string();
        check(scheme_entry_serves(make_scheme_entry(registration).get(), registration));
        std::filesystem::remove(program);
    }
}

void check_found_entry(std::string_view text)
{
    auto const file = uvo::fuzz::scratch_folder() / "found" / "app.uvo.desktop.desktop";
    std::filesystem::create_directories(file.parent_path());
    uvo::fuzz::write_bytes(file, text);
    auto const loaded = load_key_file(file);
    if (!loaded)
        return;  // an error value: the callers treat the entry as unreadable
    check(*loaded != nullptr);
    GKeyFile* entry = loaded->get();
    auto const program = uvo::fuzz::scratch_folder() / "uvo";
    if (!std::filesystem::exists(program)) {
        uvo::fuzz::write_bytes(program, "");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    SchemeRegistration const registration { .identifier = "app.uvo.desktop", .product_name = "Uvo", .executable_path = program.string(), .icon = {}, .schemes = { "uvo" }, .user_data_home = {}, .system_data_dirs = {}, .search_path = uvo::fuzz::scratch_folder().string() };
    (void)autostart_entry_disabled(entry);
    (void)scheme_entry_written_by_us(entry);
    bool const serves = scheme_entry_serves(entry, registration);
    g_autofree gchar* exec = g_key_file_get_string(entry, kDesktopGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    // An entry that serves starts a program with the link as one argument.
    auto const command = exec != nullptr ? exec_arguments(exec, "uvo:lien") : std::nullopt;
    check(!serves || (command && command->size() >= 2 && std::ranges::find(*command, "uvo:lien") != command->end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view const rest(reinterpret_cast<char const*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        auto const pieces = pieces_of(rest);
        check_autostart_entry(pieces, (data[0] & 2) != 0);
        check_scheme_entry(pieces);
    } else {
        check_found_entry(rest);
    }
    return 0;
}
