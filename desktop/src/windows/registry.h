#pragma once

// The Windows registry behind the core's small registry interface (the login
// item's rules in uvo/core/login_item.h), with the Reg* calls: keys opened
// or created for reading and writing, values read whatever their type.
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND are NotFound,
// ERROR_ACCESS_DENIED is AccessDenied, anything else Other with the system's
// description.
//
// The two roots are HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER; a test may put
// any open keys in their place (a key the user may not write stands in for
// HKEY_LOCAL_MACHINE seen by an ordinary user).

#include <uvo/core/login_item.h>

#include <windows.h>

namespace uvo::windows_backend {

struct RegistryRoots {
    HKEY local_machine { HKEY_LOCAL_MACHINE };
    HKEY current_user { HKEY_CURRENT_USER };
};

class Win32Registry final : public core::Registry {
public:
    explicit Win32Registry(RegistryRoots roots = {});

    [[nodiscard]] core::RegistryResult<std::vector<std::uint8_t>> read_value(core::RegistryRoot root, std::string_view key, std::string_view name) override;
    [[nodiscard]] core::RegistryResult<> write_string(core::RegistryRoot root, std::string_view key, std::string_view name, std::string_view data) override;
    [[nodiscard]] core::RegistryResult<> write_binary_existing_key(core::RegistryRoot root, std::string_view key, std::string_view name, std::span<std::uint8_t const> data) override;
    [[nodiscard]] core::RegistryResult<> delete_value(core::RegistryRoot root, std::string_view key, std::string_view name) override;

private:
    [[nodiscard]] HKEY root_key(core::RegistryRoot root) const;

    RegistryRoots m_roots;
};

// A registry error from a Win32 status (LSTATUS of the Reg* calls).
[[nodiscard]] core::RegistryError registry_error(std::string_view what, LSTATUS status);

}  // namespace uvo::windows_backend
