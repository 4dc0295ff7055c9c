// The system's answer to whether a login item may be machine-wide
// (login_item.h).

#include <uvo/core/login_item.h>

#include <filesystem>

#include <uvo/system/ownership.h>

namespace uvo::core {

namespace {

class SystemInstallScope final : public InstallScope {
public:
    bool is_machine_wide(std::string_view executable) override
    {
        // UTF-8 on both systems (a plain std::string would be read in the
        // ANSI code page on Windows).
        std::filesystem::path const path(std::u8string(executable.begin(), executable.end()));
        auto const only = system::only_administrators_may_replace(path);
        return only && *only; // what the system cannot judge is no machine-wide install
    }
};

}  // namespace

InstallScope& system_install_scope()
{
    static SystemInstallScope scope;
    return scope;
}

}  // namespace uvo::core
