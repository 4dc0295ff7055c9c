#pragma once

// The URL-scheme service of the Windows build. At every start the set-up
// step registers each configured scheme for the current user, in
// HKEY_CURRENT_USER\Software\Classes\<scheme>, as these REG_SZ values, in
// this order, overwriting what is there:
//
//   Software\Classes\<scheme>                     (default)       "URL:<identifier> protocol"
//   Software\Classes\<scheme>                     "URL Protocol"  ""
//   Software\Classes\<scheme>\DefaultIcon         (default)       <exe>,0
//   Software\Classes\<scheme>\shell\open\command  (default)       "<exe>" --lien %1
//
// <exe> is the running program file, without the extended-length prefix when
// the path is valid without it. A path the command cannot carry (empty, or
// holding a double quote or a percent sign, which the shell would take for
// one of its codes: it has no escape for it) is refused: nothing is written
// and the command found for each scheme is removed. Otherwise the first
// failure stops the registration of that scheme and of those after it; the
// caller discards the error.
//
// Windows puts the link in place of %1 as it is, quotes and backslashes
// included, so the link stands last, unquoted, after a marker: uvo.exe takes
// everything after the marker and its one separating blank as the one link
// (link_of_command_line), and no other argument from that command line. A
// record an older version left ("<exe>" "%1") starts uvo.exe with the link
// as its argument, which the C runtime splits as it splits any command line.
// A running instance receives the program and the link as a forwarded
// launch; what a link does is the core's.

#include <optional>
#include <string>
#include <vector>

#include <uvo/core/login_item.h>
#include <uvo/shell/app.h>

namespace uvo::windows_backend {

// The first argument of the command that marks the rest as the link.
inline constexpr std::string_view kLinkMarker = "--lien";

struct SchemeRegistration {
    std::vector<std::string> schemes;
    std::string identifier;
    std::string executable_path;  // UTF-8, as written in the record
};

// The command of the record: "<exe>" --lien %1.
[[nodiscard]] std::string scheme_command(std::string_view executable);

// The link of a command line (UTF-8) that the record's command made: what
// follows the marker and its one blank, verbatim, when the marker is the
// first argument after the program; nothing when it is not.
[[nodiscard]] std::optional<std::string> link_of_command_line(std::string_view command_line);

// Writes the record of every scheme under the registry's current-user root.
[[nodiscard]] Result<> register_url_schemes(core::Registry& registry, SchemeRegistration const& registration);

class WindowsUrlSchemeService final : public shell::UrlSchemeService {
public:
    // `registry` must outlive the service.
    WindowsUrlSchemeService(core::Registry& registry, SchemeRegistration registration);

    [[nodiscard]] Result<> register_schemes() override;

private:
    core::Registry& m_registry;
    SchemeRegistration m_registration;
};

}  // namespace uvo::windows_backend
