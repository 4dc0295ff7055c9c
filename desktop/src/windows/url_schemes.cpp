#include "url_schemes.h"

#include <utility>

namespace uvo::windows_backend {

Result<> register_url_schemes(core::Registry& registry, SchemeRegistration const& registration)
{
    std::string const& exe = registration.executable_path;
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
            { key + "\\shell\\open\\command", "", "\"" + exe + "\" \"%1\"" },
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
