#pragma once

// The application's per-user folders on Windows, named after the identifier:
// RoamingAppData\<identifier> holds the window-geometry file (it follows a
// roaming profile), LocalAppData\<identifier> the web view's data (cookies,
// storage, caches: large and bound to the machine). Both known folders come
// from SHGetKnownFolderPath; nothing is created here.

#include <filesystem>
#include <string_view>

#include <uvo/base/error.h>

namespace uvo::windows_backend {

struct UserFolders {
    std::filesystem::path config;    // RoamingAppData\<identifier>
    std::filesystem::path web_data;  // LocalAppData\<identifier>

    [[nodiscard]] static Result<UserFolders> for_identifier(std::string_view identifier);
};

}  // namespace uvo::windows_backend
