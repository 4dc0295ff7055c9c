#include "registry.h"

#include "win32_text.h"

namespace uvo::windows_backend {

namespace {

// Closes a registry key when it goes out of scope.
class UniqueKey {
public:
    UniqueKey() = default;
    ~UniqueKey()
    {
        if (m_key != nullptr)
            (void)::RegCloseKey(m_key); // a key that cannot be closed is leaked, nothing more
    }
    UniqueKey(UniqueKey const&) = delete;
    UniqueKey& operator=(UniqueKey const&) = delete;

    [[nodiscard]] HKEY get() const { return m_key; }
    [[nodiscard]] HKEY* out() { return &m_key; }

private:
    HKEY m_key { nullptr };
};

[[nodiscard]] std::unexpected<core::RegistryError> failure(std::string_view what, std::string_view key, LSTATUS status)
{
    return std::unexpected(registry_error(std::string(what) + " " + std::string(key), status));
}

}  // namespace

core::RegistryError registry_error(std::string_view what, LSTATUS status)
{
    core::RegistryFailure kind = core::RegistryFailure::Other;
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
        kind = core::RegistryFailure::NotFound;
    else if (status == ERROR_ACCESS_DENIED)
        kind = core::RegistryFailure::AccessDenied;
    return core::RegistryError { kind, win32_error(what, static_cast<DWORD>(status)).message };
}

Win32Registry::Win32Registry(RegistryRoots roots)
    : m_roots(roots)
{
}

HKEY Win32Registry::root_key(core::RegistryRoot root) const
{
    return root == core::RegistryRoot::LocalMachine ? m_roots.local_machine : m_roots.current_user;
}

core::RegistryResult<std::vector<std::uint8_t>> Win32Registry::read_value(core::RegistryRoot root, std::string_view key, std::string_view name)
{
    UniqueKey opened;
    LSTATUS status = ::RegOpenKeyExW(root_key(root), widen(key).c_str(), 0, KEY_QUERY_VALUE, opened.out());
    if (status != ERROR_SUCCESS)
        return failure("RegOpenKeyExW", key, status);
    std::wstring const value_name = widen(name);
    // The value may change between the size query and the read: try again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        status = ::RegQueryValueExW(opened.get(), value_name.c_str(), nullptr, nullptr, nullptr, &size);
        if (status != ERROR_SUCCESS)
            return failure("RegQueryValueExW", name, status);
        std::vector<std::uint8_t> data(size);
        status = ::RegQueryValueExW(opened.get(), value_name.c_str(), nullptr, nullptr, data.data(), &size);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return failure("RegQueryValueExW", name, status);
        data.resize(size);
        return data;
    }
    return failure("RegQueryValueExW", name, ERROR_MORE_DATA);
}

core::RegistryResult<> Win32Registry::write_string(core::RegistryRoot root, std::string_view key, std::string_view name, std::string_view data)
{
    UniqueKey opened;
    LSTATUS status = ::RegCreateKeyExW(root_key(root), widen(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_READ | KEY_WRITE, nullptr, opened.out(), nullptr);
    if (status != ERROR_SUCCESS)
        return failure("RegCreateKeyExW", key, status);
    // REG_SZ data is the UTF-16 text with its terminating NUL.
    std::wstring const text = widen(data);
    auto const bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    status = ::RegSetValueExW(opened.get(), name.empty() ? nullptr : widen(name).c_str(), 0, REG_SZ,
                              reinterpret_cast<BYTE const*>(text.c_str()), bytes);
    if (status != ERROR_SUCCESS)
        return failure("RegSetValueExW", name, status);
    return {};
}

core::RegistryResult<> Win32Registry::write_binary_existing_key(core::RegistryRoot root, std::string_view key, std::string_view name, std::span<std::uint8_t const> data)
{
    UniqueKey opened;
    LSTATUS status = ::RegOpenKeyExW(root_key(root), widen(key).c_str(), 0, KEY_SET_VALUE, opened.out());
    if (status != ERROR_SUCCESS)
        return failure("RegOpenKeyExW", key, status);
    status = ::RegSetValueExW(opened.get(), widen(name).c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS)
        return failure("RegSetValueExW", name, status);
    return {};
}

core::RegistryResult<> Win32Registry::delete_value(core::RegistryRoot root, std::string_view key, std::string_view name)
{
    UniqueKey opened;
    LSTATUS status = ::RegOpenKeyExW(root_key(root), widen(key).c_str(), 0, KEY_SET_VALUE, opened.out());
    if (status != ERROR_SUCCESS)
        return failure("RegOpenKeyExW", key, status);
    status = ::RegDeleteValueW(opened.get(), widen(name).c_str());
    if (status != ERROR_SUCCESS)
        return failure("RegDeleteValueW", name, status);
    return {};
}

}  // namespace uvo::windows_backend
