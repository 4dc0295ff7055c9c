#pragma once

// The folders named after the application identifier in the user's own base
// folders: what Uvo keeps itself (the preferences, the permission answers,
// the window's geometry: config and data) and what its web engine keeps (the
// cookies of the signed-in session, the pages' storage: data; its caches:
// cache). They are the user's alone: made 0700 at every start, before the
// engine opens anything in them, a folder an older version left open to
// others included, since the session cookie in it is as good as the user's
// password to the app. A folder of another account is refused. The files
// Uvo writes itself are 0600 (system/files.h). On Windows the per-user
// folders are the user's by their access lists, and the modes do not apply.

#include <filesystem>
#include <string_view>
#include <vector>

namespace uvo::core {

inline constexpr unsigned kPrivateFolderMode = 0700;

// The user's base folders ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME
// or their defaults).
struct UserBaseFolders {
    std::filesystem::path config;
    std::filesystem::path data;
    std::filesystem::path cache;
};

[[nodiscard]] std::vector<std::filesystem::path> private_folders(UserBaseFolders const& bases, std::string_view identifier);

}  // namespace uvo::core
