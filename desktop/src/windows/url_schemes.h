#pragma once

// The URL-scheme service of the Windows build. At every start the set-up
// step registers each configured scheme for the current user, in
// HKEY_CURRENT_USER\Software\Classes\<scheme>, as these REG_SZ values, in
// this order, overwriting what is there:
//
//   Software\Classes\<scheme>                     (default)       "URL:<identifier> protocol"
//   Software\Classes\<scheme>                     "URL Protocol"  ""
//   Software\Classes\<scheme>\DefaultIcon         (default)       <exe>,0
//   Software\Classes\<scheme>\shell\open\command  (default)       "<exe>" "%1"
//
// <exe> is the running program file, without the extended-length prefix when
// the path is valid without it. The first failure stops the registration of
// that scheme and of those after it; the caller discards the error. Windows
// then starts the executable with two arguments, its path and the link, and
// a running instance receives them as a forwarded launch; what a command
// line's link does is the core's.

#include <string>
#include <vector>

#include <uvo/core/login_item.h>
#include <uvo/shell/app.h>

namespace uvo::windows_backend {

struct SchemeRegistration {
    std::vector<std::string> schemes;
    std::string identifier;
    std::string executable_path;  // UTF-8, as written in the record
};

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
