/*
 * Asks the shell for the user's two application-data folders and appends the identifier to each,
 * giving up at the first lookup that fails.
 */
#include "folders.h"

#include "win32_text.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace uvo::windows_backend {

namespace {

[[nodiscard]] Result<std::filesystem::path> known_folder(KNOWNFOLDERID const& id, std::string_view what)
{
    // Allocated by the shell and freed by the caller even when the call fails, hence the
    // CoTaskMemFree on both branches; it accepts null.
    wchar_t* path = nullptr;
    HRESULT const hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(hr)) {
        ::CoTaskMemFree(path);
        return std::unexpected(hresult_error(std::string("SHGetKnownFolderPath(") + std::string(what) + ")", hr));
    }
    std::filesystem::path result(path);
    ::CoTaskMemFree(path);
    return result;
}

}  // namespace

Result<UserFolders> UserFolders::for_identifier(std::string_view identifier)
{
    auto roaming = known_folder(FOLDERID_RoamingAppData, "RoamingAppData");
    if (!roaming)
        return std::unexpected(roaming.error());
    auto local = known_folder(FOLDERID_LocalAppData, "LocalAppData");
    if (!local)
        return std::unexpected(local.error());
    // The identifier has to be a plain relative name: operator/ drops the left side when the right
    // one is absolute.
    std::wstring const name = widen(identifier);
    return UserFolders { .config = *roaming / name, .web_data = *local / name };
}

}  // namespace uvo::windows_backend
